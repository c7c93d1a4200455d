/*
 * Drives the gamepad queries with scripted pads: a test plugs pads in and sets their state,
 * BeginTick samples that state, and the queries are then checked against it. Queries answer from
 * the last sample, so a script call made after BeginTick shows only from the next one. The pads
 * and hold counts outlive a single test, so the fixture resets them before and after each.
 */
#include "platform/gamepad.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelar::platform {
namespace {

using gamepad_internal::BeginTick;

class Gamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    gamepad_internal::Reset();
    gamepad_internal::UseScriptedPads(true);
  }
  // GoogleTest runs this even after a failed ASSERT, so a test that stops early leaves no pads to
  // the next.
  void TearDown() override { gamepad_internal::Reset(); }

  static std::vector<GamepadID> ids() {
    std::vector<GamepadID> out;
    AppendGamepadIDs(&out);
    return out;
  }
};

TEST_F(Gamepad, NothingIsSeenBeforeTheTickSamplesIt) {
  scripted_gamepad::Connect(3, 4, 2, true);
  scripted_gamepad::SetButton(3, 1, true);
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(IsGamepadButtonPressed(3, 1));
  BeginTick();
  EXPECT_EQ(ids(), std::vector<GamepadID>{3});
  // A button already down at the first sample counts that tick, so the duration is 1, not 0.
  EXPECT_EQ(GamepadButtonPressDuration(3, 1), 1);
}

TEST_F(Gamepad, IdsAreAscendingWhateverTheConnectOrder) {
  scripted_gamepad::Connect(7, 1, 0, false);
  scripted_gamepad::Connect(0, 1, 0, false);
  scripted_gamepad::Connect(2, 1, 0, false);
  BeginTick();
  std::vector<GamepadID> got = {42};  // appended, not replaced
  AppendGamepadIDs(&got);
  // The 42 stays in front: only the appended part is sorted, so connecting 7, 0, 2 gives 0, 2, 7.
  EXPECT_EQ(got, (std::vector<GamepadID>{42, 0, 2, 7}));
}

TEST_F(Gamepad, RawAndStandardDurationsCountTicks) {
  scripted_gamepad::Connect(0, 12, 4, true);
  std::vector<int> raw, standard;
  // Held for three ticks, up for one, held again.
  const bool held[] = {true, true, true, false, true};
  for (bool h : held) {
    scripted_gamepad::SetButton(0, 11, h);
    scripted_gamepad::SetStandardButton(0, 7, h);
    BeginTick();
    raw.push_back(GamepadButtonPressDuration(0, 11));
    standard.push_back(StandardGamepadButtonPressDuration(0, 7));
  }
  // The single tick up drops the count to 0, and the next hold starts again at 1 instead of going
  // on from 3.
  EXPECT_EQ(raw, (std::vector<int>{1, 2, 3, 0, 1}));
  EXPECT_EQ(standard, raw);
  EXPECT_TRUE(IsStandardGamepadButtonPressed(0, 7));
  EXPECT_FALSE(IsStandardGamepadButtonPressed(0, 6));
}

TEST_F(Gamepad, DisconnectMidHoldAnswersNothingAndReconnectStartsAfresh) {
  scripted_gamepad::Connect(1, 4, 2, true);
  scripted_gamepad::SetButton(1, 2, true);
  scripted_gamepad::SetStandardButton(1, 0, true);
  scripted_gamepad::SetAxis(1, 1, -0.5);
  scripted_gamepad::SetStandardAxis(1, 0, 0.9);
  BeginTick();
  // No script call in between: a scripted button stays down until changed, so this tick makes the
  // hold 2.
  BeginTick();
  ASSERT_EQ(GamepadButtonPressDuration(1, 2), 2);

  scripted_gamepad::Disconnect(1);
  BeginTick();
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(IsStandardGamepadLayoutAvailable(1));
  EXPECT_EQ(GamepadButtonCount(1), 0);
  EXPECT_EQ(GamepadAxisCount(1), 0);
  EXPECT_FALSE(IsGamepadButtonPressed(1, 2));
  EXPECT_EQ(GamepadButtonPressDuration(1, 2), 0);
  EXPECT_EQ(StandardGamepadButtonPressDuration(1, 0), 0);
  EXPECT_EQ(GamepadAxisValue(1, 1), 0);
  EXPECT_EQ(StandardGamepadAxisValue(1, 0), 0);

  scripted_gamepad::Connect(1, 4, 2, true);
  scripted_gamepad::SetButton(1, 2, true);
  BeginTick();
  // A count kept across the disconnect would go on from 2.
  EXPECT_EQ(GamepadButtonPressDuration(1, 2), 1);
}

TEST_F(Gamepad, ButtonsAndAxesOutsideThePadAnswerNothing) {
  scripted_gamepad::Connect(0, 4, 2, false);
  scripted_gamepad::SetButton(0, 4, true);  // one past the last button
  scripted_gamepad::SetButton(0, 40, true);
  scripted_gamepad::SetAxis(0, 2, 1);
  scripted_gamepad::SetStandardButton(0, 0, true);  // the pad has no standard layout
  BeginTick();
  EXPECT_EQ(GamepadButtonCount(0), 4);
  EXPECT_EQ(GamepadAxisCount(0), 2);
  // 4 and 40 were scripted as pressed, -1 and 31 were not; all must read as up.
  for (int b : {-1, 4, 31, 40}) {
    EXPECT_FALSE(IsGamepadButtonPressed(0, b)) << b;
    EXPECT_EQ(GamepadButtonPressDuration(0, b), 0) << b;
  }
  EXPECT_EQ(GamepadAxisValue(0, 2), 0);
  EXPECT_EQ(GamepadAxisValue(0, -1), 0);
  EXPECT_FALSE(IsStandardGamepadLayoutAvailable(0));
  EXPECT_FALSE(IsStandardGamepadButtonPressed(0, 0));
  EXPECT_FALSE(IsGamepadButtonPressed(5, 0));  // no such pad
}

TEST_F(Gamepad, AxisValuesAreSampledAndKeptInRange) {
  scripted_gamepad::Connect(0, 0, 3, true);
  scripted_gamepad::SetAxis(0, 0, 0.25);
  scripted_gamepad::SetAxis(0, 1, -3);
  scripted_gamepad::SetStandardAxis(0, 1, 0.71);
  BeginTick();
  scripted_gamepad::SetAxis(0, 0, 0.5);  // not seen until the next tick
  EXPECT_EQ(GamepadAxisValue(0, 0), 0.25);
  // The scripted -3 is clamped to the end of the range.
  EXPECT_EQ(GamepadAxisValue(0, 1), -1);
  // Compared exactly: 0.71 would change if it passed through a float on the way.
  EXPECT_EQ(StandardGamepadAxisValue(0, 1), 0.71);
  BeginTick();
  EXPECT_EQ(GamepadAxisValue(0, 0), 0.5);
}

TEST_F(Gamepad, RealBackendWithoutPadsAnswersNothing) {
  // The test machines have no joystick: GLFW, with or without a display, must then answer no
  // pad at all, and a scripted pad left behind must not leak into its answers.
  scripted_gamepad::Connect(0, 4, 2, true);
  gamepad_internal::UseScriptedPads(false);
  BeginTick();
  BeginTick();
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(IsGamepadButtonPressed(0, 0));
  // The checks above are EXPECTs, which do not end the test, so the switch back happens even if
  // one fails.
  gamepad_internal::UseScriptedPads(true);
}

}  // namespace
}  // namespace quelar::platform
