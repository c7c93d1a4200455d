// The game's actions (fire, continue, thrust, retro thrust, rotate left and right) from the
// keyboard and the chosen gamepad.
//
// Keys and buttons count by edge: pressed when held for exactly one tick. The gamepad side of the
// just-released queries is a level instead: it answers true on every tick on which neither of
// the action's virtual buttons is held, as long as the last reported press came from the pad.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include "input/gamepad.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"

namespace quelar::input {

// The device of the last reported press.
enum class Mode : int { Keyboard = 0, GamePad = 1 };

class Input {
 public:
  // Once per tick, before the scenes run: counts how long each virtual button has been held.
  void Update();
  // The lowest pad id with one of its raw buttons 0..31 held, or -1.
  int GamepadIDButtonPressed();

  bool IsFireJustPressed();
  bool IsContinueJustPressed();
  bool IsThrustJustPressed();
  bool IsThrustJustReleased();
  bool IsRetroThrustJustPressed();
  bool IsRetroThrustJustReleased();
  bool IsRotateRightJustPressed();
  bool IsRotateRightJustReleased();
  bool IsRotateLeftJustPressed();
  bool IsRotateLeftJustReleased();

  // P, Escape, or Start on a pad with the standard layout, pressed on this tick. Leaves Mode
  // alone: pausing says nothing about the device that steers.
  bool IsPauseJustPressed();
  // Whether one of the action's keys or virtual buttons is held now, whatever its edges (a
  // paused game sees no edges, and asks these when it goes on).
  bool IsThrustPressed() const;
  bool IsRetroThrustPressed() const;
  bool IsRotateRightPressed() const;
  bool IsRotateLeftPressed() const;

  gamepadConfig GamepadConfig;
  input::Mode Mode = input::Mode::Keyboard;

 private:
  int stateForVirtualGamepadButton(virtualGamepadButton b) const;
  bool justPressed(std::initializer_list<platform::Key> keys,
                   std::initializer_list<virtualGamepadButton> buttons);
  bool justReleased(std::initializer_list<platform::Key> keys,
                    std::initializer_list<virtualGamepadButton> buttons, bool keySetsMode);
  bool held(std::initializer_list<platform::Key> keys,
            std::initializer_list<virtualGamepadButton> buttons) const;

  std::vector<platform::GamepadID> gamepadIDs;
  // Consecutive ticks each virtual button has been held; all 0 until a pad is chosen.
  std::array<int, VirtualGamepadButtons.size()> virtualGamepadButtonStates{};
};

}  // namespace quelar::input
