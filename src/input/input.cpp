#include "input/input.h"

namespace quelar::input {
namespace {

using platform::Key;

constexpr int kRawButtonsScanned = 32;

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

bool Input::IsFireJustPressed() { return justPressed({Key::Space}, {virtualGamepadButtonButtonA}); }

bool Input::IsContinueJustPressed() {
  return justPressed({Key::C}, {virtualGamepadButtonButtonB});
}

bool Input::IsThrustJustPressed() {
  return justPressed({Key::W, Key::ArrowUp},
                     {virtualGamepadButtonFrontBottomRight, virtualGamepadButtonUp});
}

bool Input::IsThrustJustReleased() {
  return justReleased({Key::W, Key::ArrowUp},
                      {virtualGamepadButtonFrontBottomRight, virtualGamepadButtonUp}, false);
}

bool Input::IsRetroThrustJustPressed() {
  return justPressed({Key::S, Key::ArrowDown},
                     {virtualGamepadButtonFrontBottomLeft, virtualGamepadButtonDown});
}

bool Input::IsRetroThrustJustReleased() {
  return justReleased({Key::S, Key::ArrowDown},
                      {virtualGamepadButtonFrontBottomLeft, virtualGamepadButtonDown}, false);
}

bool Input::IsRotateRightJustPressed() {
  return justPressed({Key::D, Key::ArrowRight},
                     {virtualGamepadButtonRight, virtualGamepadButtonFrontRight});
}

bool Input::IsRotateRightJustReleased() {
  return justReleased({Key::D, Key::ArrowRight},
                      {virtualGamepadButtonRight, virtualGamepadButtonFrontRight}, true);
}

bool Input::IsRotateLeftJustPressed() {
  return justPressed({Key::A, Key::ArrowLeft},
                     {virtualGamepadButtonLeft, virtualGamepadButtonFrontLeft});
}

bool Input::IsRotateLeftJustReleased() {
  return justReleased({Key::A, Key::ArrowLeft},
                      {virtualGamepadButtonLeft, virtualGamepadButtonFrontLeft}, true);
}

}  // namespace quelar::input
