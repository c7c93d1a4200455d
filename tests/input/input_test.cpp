/*
 * Drives Input through scripted keyboard and pad states and checks its press and release answers,
 * its Mode, and the pad configuration beneath it. A test sets keys, buttons or axes, calls tick()
 * to carry them into the input state, and then asks; a change made after a tick is not seen until
 * the next one. Scripted states persist from tick to tick, so a button stays held until the test
 * lets it go. Mode is checked after the queries because a true answer can move it between Keyboard
 * and GamePad.
 */
#include "input/input.h"

#include <gtest/gtest.h>

#include "input/scripted_input.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"

namespace quelar::input {
namespace {

using platform::Key;
namespace pad = platform::scripted_gamepad;
namespace kb = platform::scripted_keyboard;

// The standard-layout buttons behind the virtual ones the tests press.
constexpr int kBottomFace = 0;
constexpr int kRightFace = 1;
constexpr int kFrontBottomRight = 7;
constexpr int kPadUp = 12;

class InputTest : public ScriptedInputTest {
 protected:
  // A standard pad 0, chosen, with one tick run so the virtual states exist.
  void chooseStandardPad() {
    pad::Connect(0, 17, 4, true);
    tick();
    in.GamepadConfig.SetGamepadID(0);
  }
};

TEST_F(InputTest, WithoutAChosenPadOnlyTheKeyboardAnswers) {
  pad::Connect(0, 17, 4, true);
  pad::SetStandardButton(0, kBottomFace, true);
  // Pressed as a raw button as well as a standard one, so neither route may reach the game while
  // no id has been set.
  pad::SetButton(0, 0, true);
  tick();
  EXPECT_FALSE(in.IsFireJustPressed());
  EXPECT_FALSE(in.IsThrustJustReleased());  // the pad never reported a press
  EXPECT_EQ(in.Mode, Mode::Keyboard);
  kb::Press(Key::Space);
  tick();
  EXPECT_TRUE(in.IsFireJustPressed());
  EXPECT_EQ(in.Mode, Mode::Keyboard);
}

TEST_F(InputTest, AHeldButtonOrKeyIsJustPressedOnTheFirstTickOnly) {
  chooseStandardPad();
  pad::SetStandardButton(0, kRightFace, true);
  kb::Press(Key::ArrowUp);
  std::vector<bool> cont, thrust;
  for (int i = 0; i < 3; i++) {
    tick();
    cont.push_back(in.IsContinueJustPressed());
    thrust.push_back(in.IsThrustJustPressed());
  }
  EXPECT_EQ(cont, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(thrust, (std::vector<bool>{true, false, false}));
}

TEST_F(InputTest, ModeFollowsTheDeviceOfTheLastPress) {
  chooseStandardPad();
  pad::SetStandardButton(0, kBottomFace, true);
  tick();
  EXPECT_TRUE(in.IsFireJustPressed());
  EXPECT_EQ(in.Mode, Mode::GamePad);
  // The bottom face button is still down from the tick before and no longer counts as a press, so
  // the second true answer can only come from Space.
  kb::Tap(Key::Space);
  tick();
  EXPECT_TRUE(in.IsFireJustPressed());
  EXPECT_EQ(in.Mode, Mode::Keyboard);
  // A false answer leaves the mode alone.
  tick();
  EXPECT_FALSE(in.IsFireJustPressed());
  EXPECT_EQ(in.Mode, Mode::Keyboard);
}

TEST_F(InputTest, KeyboardReleaseIsAnEdge) {
  kb::Press(Key::W);
  std::vector<bool> released;
  for (int i = 0; i < 5; i++) {
    // Let go before the fourth tick, so only index 3 is true; by index 4 the key has been up for a
    // whole tick and the edge is gone.
    if (i == 3) kb::Release(Key::W);
    tick();
    released.push_back(in.IsThrustJustReleased());
  }
  EXPECT_EQ(released, (std::vector<bool>{false, false, false, true, false}));
}

TEST_F(InputTest, PadReleaseIsALevelWhileThePadWasLastPressed) {
  chooseStandardPad();
  kb::Press(Key::W);
  tick();
  EXPECT_TRUE(in.IsThrustJustPressed());
  pad::SetStandardButton(0, kBottomFace, true);
  tick();
  EXPECT_TRUE(in.IsFireJustPressed());
  // The level behaviour below depends on this mode, so the test stops here if the pad did not take
  // over from W.
  ASSERT_EQ(in.Mode, Mode::GamePad);
  // W is still held, yet the pad side answers on every tick its thrust buttons are up.
  for (int i = 0; i < 3; i++) {
    tick();
    EXPECT_TRUE(in.IsThrustJustReleased()) << i;
  }
  // Holding one of the two thrust buttons stops it.
  pad::SetStandardButton(0, kPadUp, true);
  tick();
  EXPECT_FALSE(in.IsThrustJustReleased());
  // Padded up is let go first, so the front button alone has to keep the answer false.
  pad::SetStandardButton(0, kPadUp, false);
  pad::SetStandardButton(0, kFrontBottomRight, true);
  tick();
  EXPECT_FALSE(in.IsThrustJustReleased());
}

// A true release answer does not tell which device gave it: with the pad last pressed, thrust
// counts as released on the pad side anyway. The mode afterwards shows the difference, staying
// GamePad for thrust and retro thrust and turning to Keyboard for the rotations.
TEST_F(InputTest, WhichKeyReleasesSetTheMode) {
  struct Case {
    Key key;
    bool (Input::*released)();
    Mode want;
  };
  const Case cases[] = {
      {Key::W, &Input::IsThrustJustReleased, Mode::GamePad},
      {Key::ArrowDown, &Input::IsRetroThrustJustReleased, Mode::GamePad},
      {Key::D, &Input::IsRotateRightJustReleased, Mode::Keyboard},
      {Key::ArrowLeft, &Input::IsRotateLeftJustReleased, Mode::Keyboard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    // The cases share one fixture, so the scripted devices and the Input are both renewed by hand.
    // Otherwise the button held in the previous case might not count as a fresh press, and the
    // mode would carry over.
    SetUp();
    in = Input();
    chooseStandardPad();
    kb::Press(c.key);
    pad::SetStandardButton(0, kBottomFace, true);
    tick();
    ASSERT_TRUE(in.IsFireJustPressed());
    ASSERT_EQ(in.Mode, Mode::GamePad);
    kb::Release(c.key);
    tick();
    EXPECT_TRUE((in.*c.released)());
    EXPECT_EQ(in.Mode, c.want);
  }
}

// The limit itself is outside: 0.7 holds nothing, 0.71 holds Right or Down, and -0.71 holds Left.
// Pushing the stick fully up holds neither Up nor Down.
TEST_F(InputTest, StandardPadSticksHoldLeftRightAndDownPastStrictThresholds) {
  chooseStandardPad();
  struct Case {
    int axis;
    double value;
    virtualGamepadButton button;
    bool held;
  };
  const Case cases[] = {
      {0, -0.71, virtualGamepadButtonLeft, true}, {0, -0.7, virtualGamepadButtonLeft, false},
      {0, 0.71, virtualGamepadButtonRight, true}, {0, 0.7, virtualGamepadButtonRight, false},
      {0, -1, virtualGamepadButtonRight, false},  {1, 0.71, virtualGamepadButtonDown, true},
      {1, 0.7, virtualGamepadButtonDown, false},  {1, -1, virtualGamepadButtonUp, false},
      {1, -1, virtualGamepadButtonDown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "axis " << c.axis << " at " << c.value);
    // Both axes are centred first, so a deflection from the previous case cannot hold a button in
    // this one.
    pad::SetStandardAxis(0, 0, 0);
    pad::SetStandardAxis(0, 1, 0);
    pad::SetStandardAxis(0, c.axis, c.value);
    tick();
    EXPECT_EQ(in.GamepadConfig.IsButtonPressed(c.button), c.held);
    // Sticks never count as a press on this tick.
    EXPECT_FALSE(in.GamepadConfig.IsButtonJustPressed(c.button));
  }
}

TEST_F(InputTest, StickDownGivesRetroThrust) {
  chooseStandardPad();
  pad::SetStandardAxis(0, 1, 0.9);
  tick();
  // True although IsButtonJustPressed stays false for a stick pushed down, as the test above
  // shows; code that relied on that call alone would lose retro thrust on the stick.
  EXPECT_TRUE(in.IsRetroThrustJustPressed());
  EXPECT_EQ(in.Mode, Mode::GamePad);
  pad::SetStandardAxis(0, 1, -0.9);
  tick();
  EXPECT_FALSE(in.IsThrustJustPressed());
  EXPECT_TRUE(in.IsRetroThrustJustReleased());
}

TEST_F(InputTest, GamepadIDButtonPressedLooksAtRawButtonsUpTo31) {
  pad::Connect(1, 40, 2, false);
  pad::Connect(4, 40, 2, false);
  tick();
  EXPECT_EQ(in.GamepadIDButtonPressed(), -1);

  pad::SetButton(1, 32, true);  // above the scanned range
  pad::SetAxis(1, 0, 1);
  tick();
  EXPECT_EQ(in.GamepadIDButtonPressed(), -1);

  pad::SetButton(4, 31, true);
  tick();
  EXPECT_EQ(in.GamepadIDButtonPressed(), 4);

  // Pad 4 still holds button 31 here, so both pads qualify and the order of ids decides.
  pad::SetButton(1, 0, true);
  tick();
  EXPECT_EQ(in.GamepadIDButtonPressed(), 1);  // the lower id wins
}

TEST_F(InputTest, UpdateCountsTicksOnlyWhileAPadIsChosen) {
  chooseStandardPad();
  pad::SetStandardButton(0, kBottomFace, true);
  tick();
  // The second tick turns the fresh press into a held button, so the false answer below is about
  // holding.
  tick();
  EXPECT_FALSE(in.IsFireJustPressed());
  // Forgetting the pad freezes the states: the held button is not pressed again.
  in.GamepadConfig.ResetGamepadID();
  pad::SetStandardButton(0, kBottomFace, false);
  tick();
  EXPECT_FALSE(in.IsFireJustPressed());
  EXPECT_FALSE(in.IsThrustJustReleased());
}

using InputDeathTest = InputTest;

// EXPECT_DEATH runs its statement in a child process, so the fixture lives on after each one. The
// first two calls die because no pad is chosen; the last two have a pad and die on values outside
// the enum's buttons, 10 and -1.
TEST_F(InputDeathTest, ProgrammingErrorsStopWithNotReached) {
  EXPECT_DEATH(in.GamepadConfig.IsButtonPressed(virtualGamepadButtonUp), "not reached");
  EXPECT_DEATH(in.GamepadConfig.IsButtonJustPressed(virtualGamepadButtonUp), "not reached");
  chooseStandardPad();
  EXPECT_DEATH(in.GamepadConfig.IsButtonPressed(static_cast<virtualGamepadButton>(10)), "not reached");
  EXPECT_DEATH(in.GamepadConfig.IsButtonJustPressed(static_cast<virtualGamepadButton>(-1)), "not reached");
}

}  // namespace
}  // namespace quelar::input
