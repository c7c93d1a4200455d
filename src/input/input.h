// The game's actions (fire, continue, thrust, retro thrust, rotate left and right) from the
// keyboard and the chosen gamepad.
//
// Keys and buttons count by edge: pressed when held for exactly one tick. The gamepad side of the
// just-released queries is a level instead: it answers true on every tick on which neither of
// the action's virtual buttons is held, as long as the last reported press came from the pad.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "input/bindings.h"
#include "input/gamepad.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"

namespace quelar::input {

// The device of the last reported press.
enum class Mode : int { Keyboard = 0, GamePad = 1 };

// What moves through a menu. Up, Down, Left, Right, Accept and Back come from the arrows, Enter
// and Escape, and from a pad: on a standard one the d-pad or the left stick (up included: a menu
// is not play), the bottom face button and the right one; on another the mapped thrust, retro
// thrust, turns, fire and continue. Start and Select are a standard pad's Start and Back.
enum class MenuKey { Up, Down, Left, Right, Accept, Back, Start, Select };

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

  // A pause key (P or Escape unless moved), or Start on a pad with the standard layout, pressed on
  // this tick. Leaves Mode alone: pausing says nothing about the device that steers.
  bool IsPauseJustPressed();
  // One of the action's keys pressed on this tick; the pad plays no part, and Mode stays.
  bool IsActionKeyJustPressed(Action a) const;
  // The menu key pressed on this tick, by keyboard or by the chosen pad; a direction held down
  // also counts again every few ticks after a moment.
  bool IsMenuJustPressed(MenuKey k) const;
  // The device of the last key or button pressed, whatever it did (the pad's letter grid shows
  // while it is the pad).
  input::Mode LastDevice() const { return lastDevice; }
  // The first key of the action as the player's layout calls it ("SPACE").
  std::string KeyName(Action a) const;
  // Whether one of the action's keys or virtual buttons is held now, whatever its edges (a
  // paused game sees no edges, and asks these when it goes on).
  bool IsThrustPressed() const;
  bool IsRetroThrustPressed() const;
  bool IsRotateRightPressed() const;
  bool IsRotateLeftPressed() const;

  gamepadConfig GamepadConfig;
  input::Bindings Bindings;
  input::Mode Mode = input::Mode::Keyboard;

 private:
  int stateForVirtualGamepadButton(virtualGamepadButton b) const;
  bool justPressed(Action a, std::initializer_list<virtualGamepadButton> buttons);
  bool justReleased(Action a, std::initializer_list<virtualGamepadButton> buttons, bool keySetsMode);
  bool held(Action a, std::initializer_list<virtualGamepadButton> buttons) const;
  bool padMenuJustPressed(MenuKey k) const;

  std::vector<platform::GamepadID> gamepadIDs;
  // Consecutive ticks each virtual button has been held; all 0 until a pad is chosen.
  std::array<int, VirtualGamepadButtons.size()> virtualGamepadButtonStates{};
  // Ticks a standard pad's left stick has pointed up, down, left, right past the menu's threshold.
  std::array<int, 4> menuStick{};
  input::Mode lastDevice = input::Mode::Keyboard;
};

}  // namespace quelar::input
