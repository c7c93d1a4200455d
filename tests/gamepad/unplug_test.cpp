// The chosen pad unplugged in the middle of a game, and pads plugged in afterwards.
#include "pad_game.h"

namespace quelar::gamepadtest {
namespace {

using input::virtualGamepadButtonLeft;

class Unplug : public PadGame {
 protected:
  // Chooses standard pad 0, starts a game with it, and pulls it out while it holds thrust.
  void PlayThenUnplug() {
    ASSERT_NO_FATAL_FAILURE(ChooseStandard(0));
    Tick();
    Press(0, kBottomFace);
    ASSERT_NO_FATAL_FAILURE(FinishFade("game"));
    SetStandard(0, kFrontBottomRight, true);
    Tick();
    ASSERT_NE(InGame(), nullptr);
    ASSERT_TRUE(InGame()->world->Spaceship->ThrustActivated);
    pad::Disconnect(0);
    Tick(10);
  }

  // Where the player lands once the game is over; the game itself is not played to its end.
  void BackToTitle() {
    Manager().GoTo(scene::next::Title{});
    ASSERT_NO_FATAL_FAILURE(FinishFade("TitleScene"));
  }
};

TEST_F(Unplug, KeyboardPlaysOnAndThePadComesBackUnderAnyId) {
  ASSERT_NO_FATAL_FAILURE(PlayThenUnplug());
  auto* playing = InGame();
  ASSERT_NE(playing, nullptr) << "no game is being played";
  auto& g = *playing;
  auto& ship = *g.world->Spaceship;
  EXPECT_FALSE(ship.ThrustActivated) << "a pad that is gone holds nothing";
  EXPECT_EQ(NextKind(), "none");

  size_t bullets = g.world->lasers.size();
  kb::Tap(Key::Space);
  Tick();
  EXPECT_EQ(g.world->lasers.size(), bullets + 1);
  kb::Press(Key::W);
  Tick();
  EXPECT_TRUE(ship.ThrustActivated);
  kb::Release(Key::W);
  kb::Press(Key::D);
  Tick();
  EXPECT_FALSE(ship.ThrustActivated);
  EXPECT_TRUE(ship.Rotation->right);
  kb::Release(Key::D);
  Tick();
  EXPECT_FALSE(ship.Rotation->right);

  // Back under its id during the game, it plays on.
  ConnectStandard(0);
  Tick();
  bullets = g.world->lasers.size();
  Press(0, kBottomFace);
  EXPECT_EQ(g.world->lasers.size(), bullets + 1);
  pad::Disconnect(0);
  Tick();

  // Back under another id on the title: its first press chooses it, the next starts a game in
  // which it fires.
  ASSERT_NO_FATAL_FAILURE(BackToTitle());
  ASSERT_NO_FATAL_FAILURE(ChooseStandard(5));
  Tick();
  Press(5, kBottomFace);
  ASSERT_NO_FATAL_FAILURE(FinishFade("game"));
  Tick();
  auto* playingAgain = InGame();
  ASSERT_NE(playingAgain, nullptr) << "no game is being played";
  auto& again = *playingAgain;
  bullets = again.world->lasers.size();
  Press(5, kBottomFace);
  EXPECT_EQ(again.world->lasers.size(), bullets + 1);
}

TEST_F(Unplug, PadWithoutStandardLayoutTakingItsPlaceRestsWhereItRests) {
  ASSERT_NO_FATAL_FAILURE(PlayThenUnplug());
  ASSERT_NO_FATAL_FAILURE(BackToTitle());
  // Its trigger rests at -1; the resting values must be this pad's, not the vanished one's.
  pad::Connect(1, 8, 3, false);
  pad::SetAxis(1, 2, -1);
  Tick();
  pad::SetButton(1, 0, true);
  Tick();
  EXPECT_EQ(Config().GamepadID(), 1);
  ASSERT_NO_FATAL_FAILURE(FinishFade("GamepadScene"));
  pad::SetButton(1, 0, false);
  Tick(5);
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonLeft), "") << "a trigger at rest is no push";
  pad::SetAxis(1, 2, 1);
  Tick();
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonLeft), "Axis 2+");
}

}  // namespace
}  // namespace quelar::gamepadtest
