#include "input/gamepad.h"

#include <gtest/gtest.h>

#include "input/input.h"
#include "input/scripted_input.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"

namespace quelar::input {
namespace {

namespace pad = platform::scripted_gamepad;

// A pad without the standard layout: 8 raw buttons, 3 raw axes.
class GamepadConfigTest : public ScriptedInputTest {
 protected:
  void SetUp() override {
    ScriptedInputTest::SetUp();
    pad::Connect(kPad, 8, 3, false);
  }

  // Chooses the pad as the title screen does; the next tick records the resting values.
  void choose() {
    tick();
    in.GamepadConfig.SetGamepadID(kPad);
    tick();
  }

  // One tick of the configuration screen on b.
  bool scanTick(virtualGamepadButton b) {
    tick();
    return cfg().Scan(b);
  }

  gamepadConfig& cfg() { return in.GamepadConfig; }

  static constexpr platform::GamepadID kPad = 2;
};

TEST_F(GamepadConfigTest, NeedsConfigurationOnlyWithoutTheStandardLayout) {
  pad::Connect(5, 17, 4, true);
  tick();
  cfg().SetGamepadID(5);
  EXPECT_FALSE(cfg().NeedsConfiguration());
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonUp), "");
  cfg().SetGamepadID(kPad);
  EXPECT_TRUE(cfg().NeedsConfiguration());
  cfg().ResetGamepadID();
  EXPECT_FALSE(cfg().IsGamepadIDInitialized());
}

TEST_F(GamepadConfigTest, ScanTakesAFreshPressOfAFreeButton) {
  pad::SetButton(kPad, 5, true);  // held before the scan begins
  choose();
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
  pad::SetButton(kPad, 5, false);
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
  pad::SetButton(kPad, 5, true);
  EXPECT_TRUE(scanTick(virtualGamepadButtonLeft));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonLeft), "Button 5");
  pad::SetButton(kPad, 5, false);

  // Button 5 is taken: pressing it again for the next virtual button does nothing.
  tick();
  pad::SetButton(kPad, 5, true);
  EXPECT_FALSE(scanTick(virtualGamepadButtonRight));
  // Two free buttons at once: the lower number wins; a moving axis loses to a button.
  pad::SetButton(kPad, 6, true);
  pad::SetButton(kPad, 3, true);
  pad::SetAxis(kPad, 0, 1);
  EXPECT_TRUE(scanTick(virtualGamepadButtonRight));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonRight), "Button 3");
}

TEST_F(GamepadConfigTest, AxisDirectionsAreTakenAwayFromRestAndOncePerDirection) {
  pad::SetAxis(kPad, 2, -1);  // a trigger that rests fully negative
  choose();
  EXPECT_FALSE(scanTick(virtualGamepadButtonUp)) << "an axis at rest is never taken";

  pad::SetAxis(kPad, 1, 1);
  pad::SetAxis(kPad, 0, -0.8);
  EXPECT_TRUE(scanTick(virtualGamepadButtonUp));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonUp), "Axis 0-");  // the lower axis wins

  // Axis 0 still pushed negative: that direction is taken, so axis 1 goes to the next button.
  EXPECT_TRUE(scanTick(virtualGamepadButtonDown));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonDown), "Axis 1+");
  // Both held directions are taken now; nothing is assigned until something else moves.
  EXPECT_FALSE(scanTick(virtualGamepadButtonButtonA));
  EXPECT_FALSE(scanTick(virtualGamepadButtonButtonA));
  // The opposite direction of a taken axis is free.
  pad::SetAxis(kPad, 0, 0.75);
  EXPECT_TRUE(scanTick(virtualGamepadButtonButtonA));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonButtonA), "Axis 0+");
  // The trigger resting at -1 can be taken in the other direction only.
  pad::SetAxis(kPad, 0, 0);
  pad::SetAxis(kPad, 1, 0);
  pad::SetAxis(kPad, 2, 1);
  EXPECT_TRUE(scanTick(virtualGamepadButtonButtonB));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonButtonB), "Axis 2+");
}

TEST_F(GamepadConfigTest, AxisPushedLessThanThreeQuartersIsNotTaken) {
  choose();
  pad::SetAxis(kPad, 1, 0.74);
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
  pad::SetAxis(kPad, 1, -0.74);
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
}

TEST_F(GamepadConfigTest, AxisWithinAQuarterOfItsRestIsNotTaken) {
  pad::SetAxis(kPad, 0, 0.8);  // an axis that rests off-centre, near its end
  choose();
  pad::SetAxis(kPad, 0, 1);
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
  pad::SetAxis(kPad, 0, -0.8);
  EXPECT_TRUE(scanTick(virtualGamepadButtonLeft));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonLeft), "Axis 0-");
}

TEST_F(GamepadConfigTest, AssignedButtonsAndAxesDriveTheActions) {
  choose();
  pad::SetButton(kPad, 4, true);
  ASSERT_TRUE(scanTick(virtualGamepadButtonButtonA));
  pad::SetButton(kPad, 4, false);
  pad::SetAxis(kPad, 1, 1);
  ASSERT_TRUE(scanTick(virtualGamepadButtonDown));
  pad::SetAxis(kPad, 1, 0);
  tick();

  pad::SetButton(kPad, 4, true);
  tick();
  EXPECT_TRUE(cfg().IsButtonJustPressed(virtualGamepadButtonButtonA));
  EXPECT_TRUE(in.IsFireJustPressed());
  tick();
  EXPECT_FALSE(in.IsFireJustPressed());

  // The axis counts as held, so the action sees its first tick, but never as a press itself.
  pad::SetAxis(kPad, 1, 0.9);
  tick();
  EXPECT_TRUE(cfg().IsButtonPressed(virtualGamepadButtonDown));
  EXPECT_FALSE(cfg().IsButtonJustPressed(virtualGamepadButtonDown));
  EXPECT_TRUE(in.IsRetroThrustJustPressed());
  tick();
  EXPECT_FALSE(in.IsRetroThrustJustPressed());
  pad::SetAxis(kPad, 1, 0.7);
  tick();
  EXPECT_FALSE(cfg().IsButtonPressed(virtualGamepadButtonDown));
  EXPECT_TRUE(in.IsRetroThrustJustReleased());

  // Unassigned buttons are never held.
  EXPECT_FALSE(cfg().IsButtonPressed(virtualGamepadButtonUp));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonUp), "");
}

TEST_F(GamepadConfigTest, ScanningAgainFreesNothing) {
  choose();
  pad::SetButton(kPad, 1, true);
  ASSERT_TRUE(scanTick(virtualGamepadButtonLeft));
  pad::SetButton(kPad, 1, false);
  tick();
  // Scanning Left again drops its button, but button 1 stays taken.
  pad::SetButton(kPad, 1, true);
  EXPECT_FALSE(scanTick(virtualGamepadButtonLeft));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonLeft), "");
  EXPECT_FALSE(cfg().IsButtonPressed(virtualGamepadButtonLeft));
}

TEST_F(GamepadConfigTest, ResetForgetsAssignmentsButKeepsRestingValues) {
  pad::SetAxis(kPad, 0, -1);
  choose();  // axis 0 rests at -1 from now on
  pad::SetButton(kPad, 2, true);
  ASSERT_TRUE(scanTick(virtualGamepadButtonUp));
  pad::SetAxis(kPad, 1, 1);
  ASSERT_TRUE(scanTick(virtualGamepadButtonDown));

  cfg().Reset();
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonUp), "");
  for (virtualGamepadButton b : VirtualGamepadButtons) {
    EXPECT_FALSE(cfg().IsButtonPressed(b)) << b;
  }

  // Axis 0 now sits at 0 while the pad is forgotten and chosen again: were the resting values
  // recorded afresh, -1 would then count as a push.
  pad::SetButton(kPad, 2, false);
  pad::SetAxis(kPad, 1, 0);
  pad::SetAxis(kPad, 0, 0);
  cfg().ResetGamepadID();
  cfg().SetGamepadID(kPad);
  tick();
  pad::SetAxis(kPad, 0, -1);
  EXPECT_FALSE(scanTick(virtualGamepadButtonUp));
  // Button 2 and axis 1+ are free again.
  pad::SetButton(kPad, 2, true);
  EXPECT_TRUE(scanTick(virtualGamepadButtonUp));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonUp), "Button 2");
  pad::SetAxis(kPad, 1, 1);
  EXPECT_TRUE(scanTick(virtualGamepadButtonDown));
  EXPECT_EQ(cfg().ButtonName(virtualGamepadButtonDown), "Axis 1+");
}

using GamepadConfigDeathTest = GamepadConfigTest;

TEST_F(GamepadConfigDeathTest, ScanAndButtonNameNeedAChosenPad) {
  EXPECT_DEATH(cfg().Scan(virtualGamepadButtonUp), "not reached");
  EXPECT_DEATH(cfg().ButtonName(virtualGamepadButtonUp), "not reached");
}

}  // namespace
}  // namespace quelar::input
