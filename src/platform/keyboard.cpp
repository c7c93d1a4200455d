#include "platform/keyboard.h"

#include <array>
#include <mutex>

namespace quelar::platform {
namespace {

constexpr int kKeyCount = static_cast<int>(Key::Count);

// What the events since the previous tick said about one key.
struct Pending {
  bool down = false;         // the key's state after the last event
  bool pressedSince = false; // went down at least once since the previous tick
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

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

bool validKey(Key k) {
  int i = static_cast<int>(k);
  return i >= 0 && i < kKeyCount;
}

void advance(TickState& s, bool held) {
  s.justReleased = s.duration > 0 && !held;
  s.duration = held ? s.duration + 1 : 0;
}

}  // namespace

bool IsKeyPressed(Key k) { return KeyPressDuration(k) > 0; }

int KeyPressDuration(Key k) {
  if (!validKey(k)) return 0;
  return keyboard().tick[static_cast<int>(k)].duration;
}

bool IsKeyJustReleased(Key k) {
  if (!validKey(k)) return false;
  return keyboard().tick[static_cast<int>(k)].justReleased;
}

void AppendInputChars(std::vector<char32_t>* out) {
  const auto& chars = keyboard().chars;
  out->insert(out->end(), chars.begin(), chars.end());
}

namespace keyboard_internal {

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

void BeginTick() {
  Keyboard& kb = keyboard();
  std::lock_guard lock(kb.mu);
  std::array<bool, kKeyCount> held{};
  for (int i = 0; i < kKeyCount; i++) {
    Pending& p = kb.pending[i];
    // A key that went down since the previous tick is held on this one even if it is already up
    // again: a tap shorter than a tick still reaches the game.
    held[i] = p.down || p.pressedSince;
    p.pressedSince = false;
  }
  // Control stands for either side; the window only reports the two real keys.
  int control = static_cast<int>(Key::Control);
  held[control] = held[control] || held[static_cast<int>(Key::ControlLeft)] ||
                  held[static_cast<int>(Key::ControlRight)];
  for (int i = 0; i < kKeyCount; i++) advance(kb.tick[i], held[i]);

  kb.chars.swap(kb.pendingChars);
  kb.pendingChars.clear();
}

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

void Type(const std::u32string& text) {
  for (char32_t c : text) keyboard_internal::OnChar(c);
}

}  // namespace scripted_keyboard

}  // namespace quelar::platform
