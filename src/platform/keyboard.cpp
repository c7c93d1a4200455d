/*
 * Collects key and character events as they arrive and turns them into a snapshot that stays fixed
 * for a whole tick. OnKeyEvent and OnChar write to the pending half of one process-wide Keyboard
 * under its mutex; BeginTick folds that half into the tick half, which the queries read. The
 * queries take no lock, so they must not run at the same time as BeginTick or Reset. The name
 * tables are constant and separate from this state.
 */
#include "platform/keyboard.h"

#include <array>
#include <mutex>

namespace quelar::platform {
namespace {

// Count comes last in the enum and the values run from 0 without gaps, so a key's value is its
// index in the arrays below.
constexpr int kKeyCount = static_cast<int>(Key::Count);

// What the events since the previous tick said about one key.
struct Pending {
  bool down = false;          // the key's state after the last event
  bool pressedSince = false;  // went down at least once since the previous tick
};

// What the game sees on the current tick.
struct TickState {
  int duration = 0;
  bool justReleased = false;
};

struct Keyboard {
  std::mutex mu;  // events may come from a callback while a tick begins
  std::array<Pending, kKeyCount> pending{};
  std::vector<char32_t> pendingChars;

  std::array<TickState, kKeyCount> tick{};
  std::vector<char32_t> chars;
};

// Built on the first call, whichever thread makes it; C++ guarantees that a local static is
// initialised once.
Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

// Guards the array accesses: Key::Count and values cast from outside the enum fail, while Control
// passes and has its own slot.
bool validKey(Key k) {
  int i = static_cast<int>(k);
  return i >= 0 && i < kKeyCount;
}

// Held on two ticks and then up for two, a key gets durations 1, 2, 0, 0 and is just released on
// the third only. The release test needs the previous tick's duration, so it comes before the
// update.
void advance(TickState& s, bool held) {
  s.justReleased = s.duration > 0 && !held;
  s.duration = held ? s.duration + 1 : 0;
}

}  // namespace

namespace {

struct KeyName {
  Key key;
  std::string_view code;
  std::string_view label;
};

// Every key but Control, which stands for either side and is no place on the keyboard.
constexpr KeyName kKeyNames[] = {
    {Key::Space, "Space", "SPACE"},
    {Key::Enter, "Enter", "ENTER"},
    {Key::Escape, "Escape", "ESC"},
    {Key::Backspace, "Backspace", "BKSP"},
    {Key::Tab, "Tab", "TAB"},
    {Key::ArrowUp, "ArrowUp", "UP"},
    {Key::ArrowDown, "ArrowDown", "DOWN"},
    {Key::ArrowLeft, "ArrowLeft", "LEFT"},
    {Key::ArrowRight, "ArrowRight", "RIGHT"},
    {Key::ControlLeft, "ControlLeft", "L CTRL"},
    {Key::ControlRight, "ControlRight", "R CTRL"},
    {Key::ShiftLeft, "ShiftLeft", "L SHIFT"},
    {Key::ShiftRight, "ShiftRight", "R SHIFT"},
    {Key::AltLeft, "AltLeft", "L ALT"},
    {Key::AltRight, "AltRight", "R ALT"},
    {Key::Minus, "Minus", "-"},
    {Key::Equal, "Equal", "="},
    {Key::BracketLeft, "BracketLeft", "["},
    {Key::BracketRight, "BracketRight", "]"},
    {Key::Backslash, "Backslash", "\\"},
    {Key::Semicolon, "Semicolon", ";"},
    {Key::Quote, "Quote", "'"},
    {Key::Backquote, "Backquote", "`"},
    {Key::Comma, "Comma", ","},
    {Key::Period, "Period", "."},
    {Key::Slash, "Slash", "/"},
    {Key::IntlBackslash, "IntlBackslash", "<"},
    {Key::Insert, "Insert", "INSERT"},
    {Key::Delete, "Delete", "DELETE"},
    {Key::Home, "Home", "HOME"},
    {Key::End, "End", "END"},
    {Key::PageUp, "PageUp", "PGUP"},
    {Key::PageDown, "PageDown", "PGDN"},
    {Key::CapsLock, "CapsLock", "CAPSLOCK"},
    {Key::ScrollLock, "ScrollLock", "SCRLOCK"},
    {Key::NumLock, "NumLock", "NUMLOCK"},
    {Key::PrintScreen, "PrintScreen", "PRTSC"},
    {Key::Pause, "Pause", "PAUSE"},
    {Key::F1, "F1", "F1"},
    {Key::F2, "F2", "F2"},
    {Key::F3, "F3", "F3"},
    {Key::F4, "F4", "F4"},
    {Key::F5, "F5", "F5"},
    {Key::F6, "F6", "F6"},
    {Key::F7, "F7", "F7"},
    {Key::F8, "F8", "F8"},
    {Key::F9, "F9", "F9"},
    {Key::F10, "F10", "F10"},
    {Key::F11, "F11", "F11"},
    {Key::F12, "F12", "F12"},
    {Key::Numpad0, "Numpad0", "KP 0"},
    {Key::Numpad1, "Numpad1", "KP 1"},
    {Key::Numpad2, "Numpad2", "KP 2"},
    {Key::Numpad3, "Numpad3", "KP 3"},
    {Key::Numpad4, "Numpad4", "KP 4"},
    {Key::Numpad5, "Numpad5", "KP 5"},
    {Key::Numpad6, "Numpad6", "KP 6"},
    {Key::Numpad7, "Numpad7", "KP 7"},
    {Key::Numpad8, "Numpad8", "KP 8"},
    {Key::Numpad9, "Numpad9", "KP 9"},
    {Key::NumpadDecimal, "NumpadDecimal", "KP ."},
    {Key::NumpadDivide, "NumpadDivide", "KP /"},
    {Key::NumpadMultiply, "NumpadMultiply", "KP *"},
    {Key::NumpadSubtract, "NumpadSubtract", "KP -"},
    {Key::NumpadAdd, "NumpadAdd", "KP +"},
    {Key::NumpadEqual, "NumpadEqual", "KP ="},
    {Key::MetaLeft, "MetaLeft", "L SUPER"},
    {Key::MetaRight, "MetaRight", "R SUPER"},
    {Key::ContextMenu, "ContextMenu", "MENU"},
};

// Indexed by distance from Key::A, so the order must match the enum; the digits below follow
// Key::Digit0 the same way.
constexpr std::string_view kLetterCodes[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
                                             "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
                                             "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::string_view kDigitCodes[] = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                            "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};

}  // namespace

// Key::C, for example, is 2 past Key::A and gives "KeyC"; keys outside the two ranges are searched
// for in the table. The views point at string literals and never expire.
std::string_view KeyCodeName(Key k) {
  int i = static_cast<int>(k);
  if (k >= Key::A && k <= Key::Z) return kLetterCodes[i - static_cast<int>(Key::A)];
  if (k >= Key::Digit0 && k <= Key::Digit9) return kDigitCodes[i - static_cast<int>(Key::Digit0)];
  for (const KeyName& n : kKeyNames) {
    if (n.key == k) return n.code;
  }
  return "";
}

Key KeyFromCodeName(std::string_view name) {
  // Without this check an empty name would match Control, whose code name is empty too.
  if (name.empty()) return Key::Count;
  for (int i = 0; i < kKeyCount; i++) {
    if (KeyCodeName(static_cast<Key>(i)) == name) return static_cast<Key>(i);
  }
  return Key::Count;
}

namespace keyboard_internal {

std::string FixedKeyLabel(Key k) {
  const int i = static_cast<int>(k);
  if (k >= Key::A && k <= Key::Z) return std::string(1, static_cast<char>('A' + i - static_cast<int>(Key::A)));
  if (k >= Key::Digit0 && k <= Key::Digit9) {
    return std::string(1, static_cast<char>('0' + i - static_cast<int>(Key::Digit0)));
  }
  for (const KeyName& n : kKeyNames) {
    if (n.key == k) return std::string(n.label);
  }
  // Control ends here as well, having no entry in the table.
  return "?";
}

}  // namespace keyboard_internal

bool IsKeyPressed(Key k) { return KeyPressDuration(k) > 0; }

int KeyPressDuration(Key k) {
  if (!validKey(k)) return 0;
  return keyboard().tick[static_cast<int>(k)].duration;
}

bool IsKeyJustReleased(Key k) {
  if (!validKey(k)) return false;
  return keyboard().tick[static_cast<int>(k)].justReleased;
}

// Reading does not consume: a second call on the same tick appends the same characters again.
void AppendInputChars(std::vector<char32_t>* out) {
  const auto& chars = keyboard().chars;
  out->insert(out->end(), chars.begin(), chars.end());
}

namespace keyboard_internal {

// A release leaves pressedSince set, which is how a short tap survives until BeginTick. A held key
// that goes up and down again between two ticks shows no release, and its duration keeps counting.
void OnKeyEvent(Key k, bool down) {
  if (!validKey(k)) return;
  Keyboard& kb = keyboard();
  std::lock_guard lock(kb.mu);
  Pending& p = kb.pending[static_cast<int>(k)];
  p.down = down;
  if (down) p.pressedSince = true;
}

void OnChar(char32_t c) {
  Keyboard& kb = keyboard();
  std::lock_guard lock(kb.mu);
  kb.pendingChars.push_back(c);
}

// The lock spans the whole fold, so an event counts entirely for this tick or entirely for the
// next.
void BeginTick() {
  Keyboard& kb = keyboard();
  std::lock_guard lock(kb.mu);
  std::array<bool, kKeyCount> held{};
  for (int i = 0; i < kKeyCount; i++) {
    Pending& p = kb.pending[i];
    // A key that went down since the previous tick is held on this one even if it is already up
    // again: a tap shorter than a tick still reaches the game.
    held[i] = p.down || p.pressedSince;
    // Cleared so that a tap lasts one tick; a key still down stays held through down.
    p.pressedSince = false;
  }
  // Control stands for either side; the window only reports the two real keys.
  int control = static_cast<int>(Key::Control);
  // Computed before any key advances, so Control has a duration of its own. If the left key is
  // held for 3 ticks and the right takes over on the next, Control reads 4 while ControlRight
  // reads 1.
  held[control] =
      held[control] || held[static_cast<int>(Key::ControlLeft)] || held[static_cast<int>(Key::ControlRight)];
  for (int i = 0; i < kKeyCount; i++) advance(kb.tick[i], held[i]);

  // After the swap pendingChars holds the previous tick's characters, which must be cleared or
  // they would come back on the next tick.
  kb.chars.swap(kb.pendingChars);
  kb.pendingChars.clear();
}

// Durations drop to 0 without passing through advance, so a key held at this moment never reports
// a release.
void Reset() {
  Keyboard& kb = keyboard();
  std::lock_guard lock(kb.mu);
  kb.pending = {};
  kb.tick = {};
  kb.pendingChars.clear();
  kb.chars.clear();
}

}  // namespace keyboard_internal

namespace scripted_keyboard {

// Queues characters only, with no key presses; they become readable after the next BeginTick.
void Type(const std::u32string& text) {
  for (char32_t c : text) keyboard_internal::OnChar(c);
}

}  // namespace scripted_keyboard

}  // namespace quelar::platform
