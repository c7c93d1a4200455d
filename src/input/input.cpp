/*
 * Turns keys and pad buttons into the game's actions and menu moves. Update runs once per tick and
 * keeps hold counters for the pad; the action queries read those counters but ask the platform
 * directly for keys, so a query made before Update sees virtual buttons as they were a tick ago.
 * Two device records are kept apart: lastDevice follows the presses Update notices, while Mode is
 * set by action queries as they report, and the pad side of the release queries in turn depends on
 * Mode.
 */
#include "input/input.h"

#include <iterator>

namespace quelar::input {
namespace {

using platform::Key;

constexpr int kRawButtonsScanned = 32;

// The pad's buttons of each action; the keys are the player's (Bindings).
struct padButtons {
  Action action;
  // A list only points at its elements. They last here because each padButtons below is a
  // brace-initialized global; a list copied out of a temporary one would dangle.
  std::initializer_list<virtualGamepadButton> buttons;
};

const padButtons fire{Action::Fire, {virtualGamepadButtonButtonA}};
const padButtons proceed{Action::Continue, {virtualGamepadButtonButtonB}};
const padButtons thrust{Action::Thrust, {virtualGamepadButtonFrontBottomRight, virtualGamepadButtonUp}};
const padButtons retroThrust{Action::RetroThrust, {virtualGamepadButtonFrontBottomLeft, virtualGamepadButtonDown}};
const padButtons rotateRight{Action::TurnRight, {virtualGamepadButtonRight, virtualGamepadButtonFrontRight}};
const padButtons rotateLeft{Action::TurnLeft, {virtualGamepadButtonLeft, virtualGamepadButtonFrontLeft}};

// A stick pushed this far counts as a menu direction; lower than play's, as nothing is lost by a
// light touch in a menu.
constexpr double kMenuStick = 0.5;
constexpr int kStandardBack = 8;
constexpr int kStandardStart = 9;
constexpr int kStandardBottomFace = 0;
constexpr int kStandardRightFace = 1;
// Indexed by MenuKey's value, so the four directions must stay first in that enum and in this
// order; menuStick relies on the same.
constexpr int kStandardPad[4] = {12, 13, 14, 15};  // up, down, left, right
// A menu direction held down repeats, as menus do: after a third of a second, ten times a second.
constexpr int kRepeatAfter = 20, kRepeatEvery = 6;

// Whether a press held for `ticks` counts on this tick: the first, and then the repeats of a
// direction.
bool counts(int ticks, bool repeats) {
  // With 20 and 6 a held direction counts on ticks 1, 26, 32, 38 and so on; a duration of 0, not
  // held, does not count.
  if (ticks == 1) return true;
  return repeats && ticks > kRepeatAfter && (ticks - kRepeatAfter) % kRepeatEvery == 0;
}

bool isDirection(MenuKey k) { return static_cast<int>(k) <= static_cast<int>(MenuKey::Right); }

}  // namespace

void Input::Update() {
  for (int k = 0; k < static_cast<int>(Key::Count); k++) {
    if (platform::KeyPressDuration(static_cast<Key>(k)) == 1) lastDevice = input::Mode::Keyboard;
  }
  // Without a pad, IsButtonPressed below would stop the program.
  if (!GamepadConfig.IsGamepadIDInitialized()) return;
  for (virtualGamepadButton b : VirtualGamepadButtons) {
    int& state = virtualGamepadButtonStates[b];
    // A stick or axis push has no press duration of its own; counting ticks gives it an edge, as
    // the counter is 1 on the first tick only.
    state = GamepadConfig.IsButtonPressed(b) ? state + 1 : 0;
    if (state == 1) lastDevice = input::Mode::GamePad;
  }
  const platform::GamepadID id = GamepadConfig.GamepadID();
  const bool standard = platform::IsStandardGamepadLayoutAvailable(id);
  const double x = standard ? platform::StandardGamepadAxisValue(id, 0) : 0;
  const double y = standard ? platform::StandardGamepadAxisValue(id, 1) : 0;
  // Negative y is up. A stick pushed to 0.6 moves the menu but is not yet a held direction in
  // play, which takes more than 0.7.
  const bool pushed[4] = {y<-kMenuStick, y> kMenuStick, x<-kMenuStick, x> kMenuStick};
  for (size_t i = 0; i < menuStick.size(); i++) {
    menuStick[i] = pushed[i] ? menuStick[i] + 1 : 0;
    if (menuStick[i] == 1) lastDevice = input::Mode::GamePad;
  }
  // Back and Start are not virtual buttons, so the loop over those misses them.
  if (standard) {
    for (int button : {kStandardBack, kStandardStart}) {
      if (platform::StandardGamepadButtonPressDuration(id, button) == 1) {
        lastDevice = input::Mode::GamePad;
      }
    }
  }
}

// Looks at the connected pads whether or not one is chosen, so the result can serve to choose one.
// The list is cleared first because the platform call appends to it.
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

// Keys are asked first, so when a key and a button go down on one tick Mode becomes Keyboard. A
// query that finds nothing leaves Mode as it was.
bool Input::justPressed(Action a, std::initializer_list<virtualGamepadButton> buttons) {
  for (Key k : Bindings.Keys(a)) {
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

// keySetsMode is true for the turns and false for both thrusts: letting go of a turn key hands
// Mode to the keyboard, while a thrust key's release leaves Mode, and with it the pad's release
// answers, as they were.
bool Input::justReleased(Action a, std::initializer_list<virtualGamepadButton> buttons, bool keySetsMode) {
  for (Key k : Bindings.Keys(a)) {
    if (platform::IsKeyJustReleased(k)) {
      if (keySetsMode) Mode = input::Mode::Keyboard;
      return true;
    }
  }
  // The pad has no release edge here: while it was the last device pressed, the action counts
  // as released on every tick its buttons are up.
  if (Mode != input::Mode::GamePad) return false;
  // One button still down is enough to hold the action: with Up let go but the front bottom right
  // held, thrust is not released.
  for (virtualGamepadButton b : buttons) {
    if (stateForVirtualGamepadButton(b) != 0) return false;
  }
  return true;
}

bool Input::held(Action a, std::initializer_list<virtualGamepadButton> buttons) const {
  for (Key k : Bindings.Keys(a)) {
    if (platform::IsKeyPressed(k)) return true;
  }
  for (virtualGamepadButton b : buttons) {
    if (stateForVirtualGamepadButton(b) > 0) return true;
  }
  return false;
}

bool Input::IsFireJustPressed() { return justPressed(fire.action, fire.buttons); }

bool Input::IsContinueJustPressed() { return justPressed(proceed.action, proceed.buttons); }

bool Input::IsThrustJustPressed() { return justPressed(thrust.action, thrust.buttons); }

bool Input::IsThrustJustReleased() { return justReleased(thrust.action, thrust.buttons, false); }

bool Input::IsRetroThrustJustPressed() { return justPressed(retroThrust.action, retroThrust.buttons); }

bool Input::IsRetroThrustJustReleased() { return justReleased(retroThrust.action, retroThrust.buttons, false); }

bool Input::IsRotateRightJustPressed() { return justPressed(rotateRight.action, rotateRight.buttons); }

bool Input::IsRotateRightJustReleased() { return justReleased(rotateRight.action, rotateRight.buttons, true); }

bool Input::IsRotateLeftJustPressed() { return justPressed(rotateLeft.action, rotateLeft.buttons); }

bool Input::IsRotateLeftJustReleased() { return justReleased(rotateLeft.action, rotateLeft.buttons, true); }

bool Input::IsPauseJustPressed() { return IsActionKeyJustPressed(Action::Pause) || GamepadConfig.IsStartJustPressed(); }

bool Input::IsActionKeyJustPressed(Action a) const {
  for (Key k : Bindings.Keys(a)) {
    if (platform::KeyPressDuration(k) == 1) return true;
  }
  return false;
}

// front() needs a key to be there. Bindings keeps at least one per action: Bind erases only from a
// list of more than one, and ClearSecond leaves the first.
std::string Input::KeyName(Action a) const { return platform::KeyLabel(Bindings.Keys(a).front()); }

bool Input::IsMenuJustPressed(MenuKey k) const {
  static constexpr Key kMenuKeys[] = {Key::ArrowUp,    Key::ArrowDown, Key::ArrowLeft,
                                      Key::ArrowRight, Key::Enter,     Key::Escape};
  // Start and Select, values 6 and 7, lie past the six keys of the table and so have no keyboard
  // side. The table is fixed, so rebinding the keys of play does not change the menus.
  const auto i = static_cast<size_t>(k);
  if (i < std::size(kMenuKeys) && counts(platform::KeyPressDuration(kMenuKeys[i]), isDirection(k))) {
    return true;
  }
  return padMenuJustPressed(k);
}

bool Input::padMenuJustPressed(MenuKey k) const {
  if (!GamepadConfig.IsGamepadIDInitialized()) return false;
  const platform::GamepadID id = GamepadConfig.GamepadID();
  const auto i = static_cast<size_t>(k);
  if (platform::IsStandardGamepadLayoutAvailable(id)) {
    auto pressed = [&](int button) {
      // Accept, Back, Start and Select do not repeat: held, they count on the first tick alone.
      return counts(platform::StandardGamepadButtonPressDuration(id, button), isDirection(k));
    };
    switch (k) {
      case MenuKey::Up:
      case MenuKey::Down:
      case MenuKey::Left:
      case MenuKey::Right:
        // D-pad and stick are counted apart, so either can start or repeat a move.
        return pressed(kStandardPad[i]) || counts(menuStick[i], true);
      case MenuKey::Accept:
        return pressed(kStandardBottomFace);
      case MenuKey::Back:
        return pressed(kStandardRightFace);
      case MenuKey::Start:
        return pressed(kStandardStart);
      case MenuKey::Select:
        return pressed(kStandardBack);
    }
    return false;
  }
  // A mapped pad moves through menus with what it plays with.
  auto pressedAny = [&](std::initializer_list<virtualGamepadButton> buttons) {
    // Update's counters serve as press durations here, so a mapped axis repeats like a button.
    for (virtualGamepadButton b : buttons) {
      if (counts(stateForVirtualGamepadButton(b), isDirection(k))) return true;
    }
    return false;
  };
  switch (k) {
    case MenuKey::Up:
      return pressedAny(thrust.buttons);
    case MenuKey::Down:
      return pressedAny(retroThrust.buttons);
    case MenuKey::Left:
      return pressedAny(rotateLeft.buttons);
    case MenuKey::Right:
      return pressedAny(rotateRight.buttons);
    case MenuKey::Accept:
      return pressedAny(fire.buttons);
    case MenuKey::Back:
      return pressedAny(proceed.buttons);
    case MenuKey::Start:
    case MenuKey::Select:
      return false;
  }
  return false;
}

// The held queries leave Mode alone, unlike the just-pressed ones.
bool Input::IsThrustPressed() const { return held(thrust.action, thrust.buttons); }

bool Input::IsRetroThrustPressed() const { return held(retroThrust.action, retroThrust.buttons); }

bool Input::IsRotateRightPressed() const { return held(rotateRight.action, rotateRight.buttons); }

bool Input::IsRotateLeftPressed() const { return held(rotateLeft.action, rotateLeft.buttons); }

}  // namespace quelar::input
