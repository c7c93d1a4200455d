// The keyboard, by key, counted per tick.
//
// Key events arrive from a backend (GLFW callbacks in the game, a script in tests) and are folded
// into per-tick state when the loop begins a tick. A key pressed and released between two ticks
// still counts: it is pressed on the next tick (duration 1) and released on the tick after, so
// fast taps are never lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelar::platform {

// A grid reads better than a column of a hundred names.
// clang-format off
enum class Key {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Space, Enter, Escape, Backspace, Tab,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  ControlLeft, ControlRight, ShiftLeft, ShiftRight, AltLeft, AltRight,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote, Comma, Period,
  Slash, IntlBackslash,
  Insert, Delete, Home, End, PageUp, PageDown, CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadDecimal, NumpadDivide, NumpadMultiply, NumpadSubtract, NumpadAdd, NumpadEqual,
  MetaLeft, MetaRight, ContextMenu,
  Control,  // either Control key
  Count
};
// clang-format on

// A key's code name: its place on the keyboard ("KeyW", "ArrowUp", "Semicolon"), the same whatever
// the layout; what the settings file keeps. Empty for Control and Count.
std::string_view KeyCodeName(Key k);
// The key of a code name, or Key::Count for none.
Key KeyFromCodeName(std::string_view name);
// What the key is called on the player's layout, in capitals, short enough for a menu ("W" on a
// QWERTY layout is "Z" on AZERTY for the same place; "UP", "SPACE", "KP 5"). The window's layout
// answers for keys that type a character; the others, and every key before a window exists, have
// fixed names.
std::string KeyLabel(Key k);

// Held now (on this tick).
bool IsKeyPressed(Key k);
// Consecutive ticks held, this tick counting 1; 0 when up.
int KeyPressDuration(Key k);
// Went up on this tick (held on the previous tick, not on this one).
bool IsKeyJustReleased(Key k);
// Characters typed since the previous tick, appended as Unicode code points.
void AppendInputChars(std::vector<char32_t>* out);

namespace keyboard_internal {
// Backend side. Events may come at any time between ticks; BeginTick folds them in.
void OnKeyEvent(Key k, bool down);
void OnChar(char32_t c);
void BeginTick();
void Reset();  // all keys up, no pending events (tests)
// The key's name without a layout to ask (KeyLabel's answer before a window exists).
std::string FixedKeyLabel(Key k);
}  // namespace keyboard_internal

// A scripted keyboard for tests: the same events a real one delivers.
namespace scripted_keyboard {
inline void Press(Key k) { keyboard_internal::OnKeyEvent(k, true); }
inline void Release(Key k) { keyboard_internal::OnKeyEvent(k, false); }
inline void Tap(Key k) {
  Press(k);
  Release(k);
}
void Type(const std::u32string& text);
}  // namespace scripted_keyboard

}  // namespace quelar::platform
