// A pad with the standard layout, from the title into a game: which pad is chosen, which press
// starts the game, and every game action from its buttons and its left stick.
#include <array>
#include <functional>

#include "pad_game.h"

namespace quelar::gamepadtest {
namespace {

TEST_F(PadGame, StandardPadIsChosenByItsFirstPressThenStartsAndPlaysTheGame) {
  ConnectStandard(1);
  ConnectStandard(3);
  Tick();

  // Two pads pressed on the same tick: the lower id is chosen, and that press starts nothing,
  // however long it is held.
  SetStandard(3, kBottomFace, true);
  SetStandard(1, kBottomFace, true);
  Tick();
  ASSERT_TRUE(Config().IsGamepadIDInitialized());
  EXPECT_EQ(Config().GamepadID(), 1);
  Tick(5);
  EXPECT_EQ(NextKind(), "none");
  SetStandard(1, kBottomFace, false);
  SetStandard(3, kBottomFace, false);
  Tick();

  // The other pad neither starts a game nor takes the pad's place.
  SetStandard(3, kBottomFace, true);
  Tick();
  EXPECT_EQ(NextKind(), "none");
  EXPECT_EQ(Config().GamepadID(), 1);

  SetStandard(1, kFrontBottomRight, true);
  Tick();
  ASSERT_NO_FATAL_FAILURE(FinishFade("game"));
  SetStandard(1, kFrontBottomRight, false);
  SetStandard(3, kBottomFace, false);
  Tick();
  auto* playing = InGame();
  ASSERT_NE(playing, nullptr) << "no game is being played";
  auto& g = *playing;
  auto& ship = *g.world->Spaceship;
  ASSERT_FALSE(ship.ThrustActivated);

  // Fire: one bullet per press, none for holding it.
  size_t bullets = g.world->lasers.size();
  SetStandard(1, kBottomFace, true);
  Tick();
  EXPECT_EQ(g.world->lasers.size(), bullets + 1);
  Tick(3);
  EXPECT_EQ(g.world->lasers.size(), bullets + 1);
  SetStandard(1, kBottomFace, false);
  Tick();
  SetStandard(1, kBottomFace, true);
  Tick();
  EXPECT_EQ(g.world->lasers.size(), bullets + 2);
  SetStandard(1, kBottomFace, false);
  Tick();

  // Held controls: each sets its engine while held and clears it once let go.
  enum Engine { kThrust, kRetro, kRight, kLeft, kNone };
  auto engines = [&] {
    return std::array<bool, 4>{ship.ThrustActivated, ship.RetroThrust, ship.Rotation->right, ship.Rotation->left};
  };
  auto button = [](int b) { return [b](double v) { SetStandard(1, b, v != 0); }; };
  auto stick = [](int axis) { return [axis](double v) { pad::SetStandardAxis(1, axis, v); }; };
  struct Hold {
    const char* what;
    std::function<void(double)> set;
    double value;
    Engine engine;
  };
  const Hold holds[] = {
      {"front bottom right", button(kFrontBottomRight), 1, kThrust},
      {"pad up", button(kPadUp), 1, kThrust},
      {"stick down past 0.7", stick(1), 0.71, kRetro},
      {"stick down at 0.7", stick(1), 0.7, kNone},
      {"stick up", stick(1), -1, kNone},
      {"stick right past 0.7", stick(0), 0.71, kRight},
      {"stick right at 0.7", stick(0), 0.7, kNone},
      {"stick left past -0.7", stick(0), -0.71, kLeft},
      {"stick left at -0.7", stick(0), -0.7, kNone},
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.what);
    std::array<bool, 4> want{};
    if (h.engine != kNone) want[h.engine] = true;
    double spin = ship.Body()->AngularVelocity();
    h.set(h.value);
    Tick();
    EXPECT_EQ(engines(), want);
    Tick(2);
    EXPECT_EQ(engines(), want) << "held on";
    if (h.engine == kRight || h.engine == kLeft) {
      EXPECT_NE(ship.Body()->AngularVelocity(), spin) << "the ship turns";
    }
    h.set(0);
    Tick();
    EXPECT_EQ(engines(), (std::array<bool, 4>{})) << "let go";
  }

  // The other pad's buttons and stick do nothing in the game.
  SetStandard(3, kBottomFace, true);
  SetStandard(3, kFrontBottomRight, true);
  pad::SetStandardAxis(3, 0, 1);
  bullets = g.world->lasers.size();
  Tick(2);
  EXPECT_EQ(g.world->lasers.size(), bullets);
  EXPECT_EQ(engines(), (std::array<bool, 4>{}));
  EXPECT_EQ(Config().GamepadID(), 1);
}

}  // namespace
}  // namespace quelar::gamepadtest
