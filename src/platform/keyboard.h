// The keyboard, by key, counted per tick.
//
// Key events arrive from a backend (GLFW callbacks in the game, a script in tests) and are folded
// into per-tick state when the loop begins a tick. A key pressed and released between two ticks
// still counts: it is pressed on the next tick (duration 1) and released on the tick after, so
// fast taps are never lost.
#pragma once

#include <string>
#include <vector>

namespace quelar::platform {

enum class Key {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Space, Enter, Escape, Backspace, Tab,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  ControlLeft, ControlRight, ShiftLeft, ShiftRight, AltLeft, AltRight,
  Control,  // either Control key
  Count
};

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
}  // namespace keyboard_internal

// A scripted keyboard for tests: the same events a real one delivers.
namespace scripted_keyboard {
inline void Press(Key k) { keyboard_internal::OnKeyEvent(k, true); }
inline void Release(Key k) { keyboard_internal::OnKeyEvent(k, false); }
inline void Tap(Key k) { Press(k); Release(k); }
void Type(const std::u32string& text);
}  // namespace scripted_keyboard

}  // namespace quelar::platform
