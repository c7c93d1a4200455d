// Which keys play which action. Every action has one or two keys, and no key plays two actions:
// moving a key onto an action swaps it with whatever that action's place held, so nothing is
// ever left without a key. Keys are kept by their place on the keyboard (platform::Key), and
// shown by what the player's layout calls them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace quelar::input {

// The actions of play whose keys can be moved, in the order of the KEYS screen and of the
// settings file's key lines.
enum class Action { Thrust, RetroThrust, TurnLeft, TurnRight, Fire, Continue, Pause };
constexpr size_t kActionCount = 7;
constexpr size_t kKeysPerAction = 2;

// The action's name on screen ("RETRO THRUST").
std::string_view ActionLabel(Action a);

// Keys a player cannot take for an action: Control and M keep their meaning everywhere
// (Ctrl+F, Ctrl+X, M), and Key::Count is no key.
bool CanBind(platform::Key k);
// Keys fire cannot take: on the title, where fire starts a game, Q quits and O opens the options,
// and a player whose fire took O could never reach the options again by keyboard.
bool IsTitleKey(platform::Key k);

// What Bind did, for the screen to say.
struct BindOutcome {
  enum Kind {
    Unchanged,   // the key already stood there
    Bound,       // the key was free
    Swapped,     // the key came from `other`, which took this place's old key (`given`)
    Moved,       // the key came from `other`, which keeps its other key
    Refused,     // the key is `other`'s only one and this place had none to give back
    NotAllowed,  // Control, M
    TitleKey     // fire would take Q or O (pressed for it, or given back to it by a swap)
  };
  Kind kind = Unchanged;
  Action other = Action::Thrust;
  platform::Key given = platform::Key::Count;
};

class Bindings {
 public:
  Bindings() { Reset(); }
  // The keys the game comes with.
  void Reset();
  const std::vector<platform::Key>& Keys(Action a) const { return keys_[index(a)]; }
  // The action k plays, if any.
  std::optional<Action> ActionOf(platform::Key k) const;
  // Puts k in place `slot` (0 or 1) of action a; a second place that is empty is filled.
  BindOutcome Bind(Action a, size_t slot, platform::Key k);
  // Empties a's second place; the first always keeps a key.
  void ClearSecond(Action a);
  bool IsDefault(Action a) const;

  // The key line's value for a ("KeyW ArrowUp"); empty while a has its default keys.
  std::string Line(Action a) const;
  // Takes the settings file's key lines, in Action order (empty: the default). A line that names
  // no key, a key that cannot be bound, or a key an earlier line took leaves that action its
  // default keys, and says why in problems ("key-fire: ..."). A default key that an earlier line
  // gave to another action is left out, unless it is the default's only key.
  void Load(const std::array<std::string, kActionCount>& lines, std::vector<std::string>* problems);

  bool operator==(const Bindings&) const = default;

 private:
  static size_t index(Action a) { return static_cast<size_t>(a); }
  std::array<std::vector<platform::Key>, kActionCount> keys_;
};

// The key line's names as keys: one or two code names, each a key that can be bound, not the same
// twice. Empty for anything else.
std::vector<platform::Key> ParseKeyLine(std::string_view line);

// "W / UP": the keys of a as the player's layout calls them.
std::string KeysLabel(const Bindings& b, Action a);

}  // namespace quelar::input
