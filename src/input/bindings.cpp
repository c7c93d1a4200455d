/*
 * Keeps a table of one or two keys per action consistent while keys are rebound or a settings file
 * is read. Bind is the interactive path: it looks up a key's present owner and trades with it.
 * Load takes whole lines through ParseKeyLine, then trims the defaults that remain; Line writes
 * what Load reads back, an empty string meaning the defaults in both. CanBind and IsTitleKey
 * decide on both paths which keys are turned down.
 */
#include "input/bindings.h"

#include <algorithm>

namespace quelar::input {

using platform::Key;

namespace {

// Indexed by the Action's value, so the order must follow the enum. Load turns a label into a
// setting name with plain A to Z arithmetic, so it may hold capital letters and spaces only: RETRO
// THRUST becomes key-retro-thrust.
constexpr std::string_view kLabels[kActionCount] = {"THRUST", "RETRO THRUST", "TURN LEFT", "TURN RIGHT",
                                                    "FIRE",   "CONTINUE",     "PAUSE"};

// Built on the first call, so even a Bindings constructed before main finds it filled.
const std::array<std::vector<Key>, kActionCount>& defaults() {
  static const std::array<std::vector<Key>, kActionCount> keys = {{
      {Key::W, Key::ArrowUp},
      {Key::S, Key::ArrowDown},
      {Key::A, Key::ArrowLeft},
      {Key::D, Key::ArrowRight},
      {Key::Space},
      {Key::C},
      {Key::P, Key::Escape},
  }};
  return keys;
}

bool contains(const std::vector<Key>& keys, Key k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); }

}  // namespace

std::string_view ActionLabel(Action a) { return kLabels[static_cast<size_t>(a)]; }

bool CanBind(Key k) {
  return k != Key::Count && k != Key::Control && k != Key::ControlLeft && k != Key::ControlRight && k != Key::M;
}

bool IsTitleKey(Key k) { return k == Key::Q || k == Key::O; }

void Bindings::Reset() { keys_ = defaults(); }

std::optional<Action> Bindings::ActionOf(Key k) const {
  for (size_t i = 0; i < kActionCount; i++) {
    if (contains(keys_[i], k)) return static_cast<Action>(i);
  }
  return std::nullopt;
}

BindOutcome Bindings::Bind(Action a, size_t slot, Key k) {
  BindOutcome out;
  if (!CanBind(k)) {
    out.kind = BindOutcome::NotAllowed;
    return out;
  }
  if (a == Action::Fire && IsTitleKey(k)) {
    out.kind = BindOutcome::TitleKey;
    return out;
  }
  std::vector<Key>& mine = keys_[index(a)];
  slot = std::min(slot, mine.size());  // the second place, while empty, is the end
  std::optional<Action> owner = ActionOf(k);
  if (owner == a) {
    auto at = static_cast<size_t>(std::find(mine.begin(), mine.end(), k) - mine.begin());
    // Within one action only the order of its two keys can change.
    if (at != slot && slot < mine.size()) std::swap(mine[at], mine[slot]);
    return out;
  }
  // What stands here decides the case: an old key goes to the owner in exchange, and without one
  // the owner must have a key to spare. From the defaults, S into Thrust's first place gives W to
  // RetroThrust; ArrowUp into Fire's second place leaves Thrust with W; C there is refused, as
  // Continue has no other key.
  const std::optional<Key> old = slot < mine.size() ? std::optional<Key>(mine[slot]) : std::nullopt;
  if (owner) {
    std::vector<Key>& theirs = keys_[index(*owner)];
    out.other = *owner;
    auto it = std::find(theirs.begin(), theirs.end(), k);
    // The swap would hand fire a title key, so it is turned down before either list changes.
    if (old && *owner == Action::Fire && IsTitleKey(*old)) {
      out.kind = BindOutcome::TitleKey;
      return out;
    }
    if (old) {
      *it = *old;
      out.kind = BindOutcome::Swapped;
      out.given = *old;
    } else if (theirs.size() > 1) {
      theirs.erase(it);
      out.kind = BindOutcome::Moved;
    } else {
      out.kind = BindOutcome::Refused;
      return out;
    }
  } else {
    out.kind = BindOutcome::Bound;
  }
  if (old) {
    mine[slot] = k;
  } else {
    mine.push_back(k);
  }
  return out;
}

void Bindings::ClearSecond(Action a) {
  std::vector<Key>& mine = keys_[index(a)];
  if (mine.size() > 1) mine.resize(1);
}

// Order counts: the default keys the other way round are not the default, so Line writes them out.
bool Bindings::IsDefault(Action a) const { return keys_[index(a)] == defaults()[index(a)]; }

std::string Bindings::Line(Action a) const {
  if (IsDefault(a)) return "";
  std::string line;
  for (Key k : keys_[index(a)]) {
    if (!line.empty()) line += ' ';
    line += platform::KeyCodeName(k);
  }
  return line;
}

void Bindings::Load(const std::array<std::string, kActionCount>& lines, std::vector<std::string>* problems) {
  Reset();
  std::array<bool, kActionCount> given{};
  std::vector<Key> taken;
  for (size_t i = 0; i < kActionCount; i++) {
    if (lines[i].empty()) continue;
    std::vector<Key> keys = ParseKeyLine(lines[i]);
    std::string why;
    if (keys.empty()) {
      why = "\"" + lines[i] + "\" names no key that can be bound";
    } else {
      for (Key k : keys) {
        if (contains(taken, k)) why = std::string(platform::KeyCodeName(k)) + " is bound twice";
        if (static_cast<Action>(i) == Action::Fire && IsTitleKey(k)) {
          why = std::string(platform::KeyCodeName(k)) + " stays the title's";
        }
      }
    }
    if (!why.empty()) {
      if (problems) {
        std::string action(kLabels[i]);
        std::transform(action.begin(), action.end(), action.begin(),
                       [](char c) { return c == ' ' ? '-' : static_cast<char>(c - 'A' + 'a'); });
        problems->push_back("key-" + action + ": " + why + "; using its default keys");
      }
      continue;
    }
    keys_[i] = keys;
    given[i] = true;
    // Only accepted lines claim keys; those of a rejected line stay free for later lines.
    taken.insert(taken.end(), keys.begin(), keys.end());
  }
  // A second pass, because a later line can take an earlier action's default: KeyW given to
  // TurnLeft leaves an unlisted Thrust with ArrowUp alone.
  for (size_t i = 0; i < kActionCount; i++) {
    if (given[i]) continue;
    std::vector<Key> left;
    for (Key k : keys_[i]) {
      if (!contains(taken, k)) left.push_back(k);
    }
    if (!left.empty()) keys_[i] = left;
  }
}

std::vector<Key> ParseKeyLine(std::string_view line) {
  std::vector<Key> keys;
  while (!line.empty()) {
    size_t end = line.find(' ');
    std::string_view name = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    if (name.empty()) continue;
    Key k = platform::KeyFromCodeName(name);
    // All or nothing: a third key, a repeat or one name that cannot be bound empties the whole
    // result, and Load then reports the line.
    if (!CanBind(k) || contains(keys, k) || keys.size() == kKeysPerAction) return {};
    keys.push_back(k);
  }
  return keys;
}

std::string KeysLabel(const Bindings& b, Action a) {
  std::string label;
  for (Key k : b.Keys(a)) {
    if (!label.empty()) label += " / ";
    label += platform::KeyLabel(k);
  }
  return label;
}

}  // namespace quelar::input
