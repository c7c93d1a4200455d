#include "input/input.h"

namespace quelar::input {
namespace {

using platform::Key;

constexpr int kRawButtonsScanned = 32;

// The keys and virtual buttons of each action, shared by its pressed and released queries.
struct binding {
  std::initializer_list<Key> keys;
  std::initializer_list<virtualGamepadButton> buttons;
};

const binding fire{{Key::Space}, {virtualGamepadButtonButtonA}};
const binding proceed{{Key::C}, {virtualGamepadButtonButtonB}};
const binding thrust{{Key::W, Key::ArrowUp},
                     {virtualGamepadButtonFrontBottomRight, virtualGamepadButtonUp}};
const binding retroThrust{{Key::S, Key::ArrowDown},
                          {virtualGamepadButtonFrontBottomLeft, virtualGamepadButtonDown}};
const binding rotateRight{{Key::D, Key::ArrowRight},
                          {virtualGamepadButtonRight, virtualGamepadButtonFrontRight}};
const binding rotateLeft{{Key::A, Key::ArrowLeft},
                         {virtualGamepadButtonLeft, virtualGamepadButtonFrontLeft}};

}  // namespace

void Input::Update() {
  if (!GamepadConfig.IsGamepadIDInitialized()) return;
  for (virtualGamepadButton b : VirtualGamepadButtons) {
    int& state = virtualGamepadButtonStates[b];
    state = GamepadConfig.IsButtonPressed(b) ? state + 1 : 0;
  }
}

int Input::GamepadIDButtonPressed() {
  gamepadIDs.clear();
  platform::AppendGamepadIDs(&gamepadIDs);
  for (platform::GamepadID id : gamepadIDs) {
    for (int b = 0; b < kRawButtonsScanned; b++) {
      if (platform::IsGamepadButtonPressed(id, b)) return id;
    }
  }
  return -1;
}

int Input::stateForVirtualGamepadButton(virtualGamepadButton b) const {
  if (b < 0 || b >= static_cast<int>(virtualGamepadButtonStates.size())) return 0;
  return virtualGamepadButtonStates[b];
}

bool Input::justPressed(std::initializer_list<Key> keys,
                        std::initializer_list<virtualGamepadButton> buttons) {
  for (Key k : keys) {
    if (platform::KeyPressDuration(k) == 1) {
      Mode = input::Mode::Keyboard;
      return true;
    }
  }
  for (virtualGamepadButton b : buttons) {
    if (stateForVirtualGamepadButton(b) == 1) {
      Mode = input::Mode::GamePad;
      return true;
    }
  }
  return false;
}

bool Input::justReleased(std::initializer_list<Key> keys,
                         std::initializer_list<virtualGamepadButton> buttons, bool keySetsMode) {
  for (Key k : keys) {
    if (platform::IsKeyJustReleased(k)) {
      if (keySetsMode) Mode = input::Mode::Keyboard;
      return true;
    }
  }
  // The pad has no release edge here: while it was the last device pressed, the action counts
  // as released on every tick its buttons are up.
  if (Mode != input::Mode::GamePad) return false;
  for (virtualGamepadButton b : buttons) {
    if (stateForVirtualGamepadButton(b) != 0) return false;
  }
  return true;
}

bool Input::held(std::initializer_list<Key> keys,
                 std::initializer_list<virtualGamepadButton> buttons) const {
  for (Key k : keys) {
    if (platform::IsKeyPressed(k)) return true;
  }
  for (virtualGamepadButton b : buttons) {
    if (stateForVirtualGamepadButton(b) > 0) return true;
  }
  return false;
}

bool Input::IsFireJustPressed() { return justPressed(fire.keys, fire.buttons); }

bool Input::IsContinueJustPressed() { return justPressed(proceed.keys, proceed.buttons); }

bool Input::IsThrustJustPressed() { return justPressed(thrust.keys, thrust.buttons); }

bool Input::IsThrustJustReleased() { return justReleased(thrust.keys, thrust.buttons, false); }

bool Input::IsRetroThrustJustPressed() {
  return justPressed(retroThrust.keys, retroThrust.buttons);
}

bool Input::IsRetroThrustJustReleased() {
  return justReleased(retroThrust.keys, retroThrust.buttons, false);
}

bool Input::IsRotateRightJustPressed() {
  return justPressed(rotateRight.keys, rotateRight.buttons);
}

bool Input::IsRotateRightJustReleased() {
  return justReleased(rotateRight.keys, rotateRight.buttons, true);
}

bool Input::IsRotateLeftJustPressed() { return justPressed(rotateLeft.keys, rotateLeft.buttons); }

bool Input::IsRotateLeftJustReleased() {
  return justReleased(rotateLeft.keys, rotateLeft.buttons, true);
}

bool Input::IsPauseJustPressed() {
  for (Key k : {Key::P, Key::Escape}) {
    if (platform::KeyPressDuration(k) == 1) return true;
  }
  return GamepadConfig.IsStartJustPressed();
}

bool Input::IsThrustPressed() const { return held(thrust.keys, thrust.buttons); }

bool Input::IsRetroThrustPressed() const { return held(retroThrust.keys, retroThrust.buttons); }

bool Input::IsRotateRightPressed() const { return held(rotateRight.keys, rotateRight.buttons); }

bool Input::IsRotateLeftPressed() const { return held(rotateLeft.keys, rotateLeft.buttons); }

}  // namespace quelar::input
