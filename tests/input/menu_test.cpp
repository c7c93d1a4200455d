// Moving through menus: the arrows, Enter and Escape, a standard pad's d-pad, left stick (up
// included) and face buttons, and a mapped pad's play buttons; held directions repeat.
#include <gtest/gtest.h>

#include "input/input.h"
#include "input/scripted_input.h"

namespace quelar::input {
namespace {

namespace pad = platform::scripted_gamepad;
namespace kb = platform::scripted_keyboard;
using platform::Key;

class MenuInput : public ScriptedInputTest {
 protected:
  // On how many of the next n ticks k counts.
  int countedOver(MenuKey k, int n) {
    int counted = 0;
    for (int i = 0; i < n; i++) {
      tick();
      counted += in.IsMenuJustPressed(k);
    }
    return counted;
  }
};

TEST_F(MenuInput, AStandardPadMovesWithItsStickUpIncludedAndItsButtons) {
  pad::Connect(1, 17, 4, true);
  in.GamepadConfig.SetGamepadID(1);
  tick();
  EXPECT_EQ(in.LastDevice(), Mode::Keyboard);

  // Held up for 40 ticks: the first, then after 20 ticks every 6th (26, 32, 38).
  pad::SetStandardAxis(1, 1, -0.8);
  EXPECT_EQ(countedOver(MenuKey::Up, 40), 4);
  EXPECT_EQ(in.LastDevice(), Mode::GamePad);
  pad::SetStandardAxis(1, 1, -0.4);
  EXPECT_EQ(countedOver(MenuKey::Up, 3), 0) << "a light touch is no move";
  pad::SetStandardAxis(1, 1, 0);

  struct Case {
    int button;
    MenuKey key;
  } cases[] = {{13, MenuKey::Down}, {14, MenuKey::Left}, {0, MenuKey::Accept},
               {1, MenuKey::Back},  {9, MenuKey::Start}, {8, MenuKey::Select}};
  for (const Case& c : cases) {
    pad::SetStandardButton(1, c.button, true);
    tick();
    EXPECT_TRUE(in.IsMenuJustPressed(c.key)) << c.button;
    EXPECT_FALSE(in.IsMenuJustPressed(MenuKey::Up)) << c.button;
    // Buttons that are no direction never repeat.
    EXPECT_EQ(countedOver(c.key, 40), c.button >= 12 ? 3 : 0) << c.button;
    pad::SetStandardButton(1, c.button, false);
    tick();
  }

  kb::Tap(Key::Enter);
  tick();
  EXPECT_TRUE(in.IsMenuJustPressed(MenuKey::Accept));
  EXPECT_EQ(in.LastDevice(), Mode::Keyboard);
}

TEST_F(MenuInput, AMappedPadMovesWithWhatItPlaysWith) {
  pad::Connect(2, 8, 3, false);
  tick();
  in.GamepadConfig.SetGamepadID(2);
  tick();
  pad::SetButton(2, 5, true);
  tick();
  ASSERT_TRUE(in.GamepadConfig.Scan(virtualGamepadButtonUp));
  pad::SetButton(2, 5, false);
  tick();

  pad::SetButton(2, 5, true);
  tick();
  EXPECT_TRUE(in.IsMenuJustPressed(MenuKey::Up)) << "mapped as thrust, it moves up";
  EXPECT_FALSE(in.IsMenuJustPressed(MenuKey::Start)) << "such a pad has no Start the game knows";
}

}  // namespace
}  // namespace quelar::input
