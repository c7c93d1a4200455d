// Pausing the real Game on the in-process driver: a pause stops the world and its clock so
// completely that the game afterwards is the same, tick for tick, as one never paused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "audio/audio.h"
#include "math/math.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/resources.h"
#include "support/game_fixture.h"
#include "support/shell_support.h"

namespace quelar::scene {
namespace {

using platform::Key;
namespace kb = platform::scripted_keyboard;
namespace pad = platform::scripted_gamepad;

// What the game shows of itself on one tick.
struct Snapshot {
  double x, y, angle, vx, vy;
  std::vector<std::array<double, 4>> meteors;  // position, scale, life; sorted
  size_t lasers;
  uint64_t points, hits;
  platform::Nanos duration;
  int target;

  bool operator==(const Snapshot&) const = default;
};

Snapshot snap(const gameScene& g) {
  Snapshot s{};
  auto& body = *g.world->Spaceship->Body();
  s.x = body.Position().x;
  s.y = body.Position().y;
  s.angle = body.Angle();
  s.vx = body.Velocity().x;
  s.vy = body.Velocity().y;
  // Identifiers differ between two games of one run; what stands where does not.
  for (auto& [id, m] : g.world->meteors) {
    auto p = m->Body()->Position();
    s.meteors.push_back({p.x, p.y, m->Entity.Scale, m->Damage->Life});
  }
  std::sort(s.meteors.begin(), s.meteors.end());
  s.lasers = g.world->lasers.size();
  s.points = g.world->Score->Points;
  s.hits = g.world->Score->Hit;
  s.duration = g.world->Score->Duration;
  s.target = g.world->meteorNumber;
  return s;
}

// The player's hands on played tick i: a burn, a spin, shots.
void steer(int i) {
  if (i % 90 == 0) kb::Press(Key::W);
  if (i % 90 == 40) kb::Release(Key::W);
  if (i % 90 == 50) kb::Press(Key::D);
  if (i % 90 == 58) kb::Release(Key::D);
  if (i % 9 == 0) kb::Tap(Key::Space);
}

bool playing(const char* sound) { return audio::PlayerFor(sound)->IsPlaying(); }

class Pause : public testsupport::InProcessGame {
 protected:
  // A new seeded game, past the title and the fade, on its first played tick.
  gameScene* Play(int seed) {
    math::Seed(seed);
    StartGame();
    EXPECT_FALSE(driver->Tick());
    kb::Tap(Key::Space);
    EXPECT_FALSE(driver->Tick(1 + transitionMaxCount));
    auto* g = dynamic_cast<gameScene*>(game->SceneManager()->Current());
    EXPECT_NE(g, nullptr);
    return g;
  }
  void Tap(Key k) {
    kb::Tap(k);
    ASSERT_FALSE(driver->Tick());
  }
};

// The same seeded game twice: once straight through, once with 600 ticks of pause in the
// middle, thrusting, with shots in flight and a pad's Start to resume. After the pause every
// tick must match the straight game's tick exactly, down to the last bit of every number.
TEST_F(Pause, SixHundredTicksOfPauseChangeNothingThatFollows) {
  constexpr int before = 200, after = 400, pausedTicks = 600;
  constexpr int seed = 20270105;

  std::vector<Snapshot> straight;
  {
    gameScene* g = Play(seed);
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < before + after; i++) {
      steer(i);
      ASSERT_FALSE(driver->Tick());
      if (i % 4 == 0) driver->Draw();
      if (i >= before) straight.push_back(snap(*g));
    }
    ASSERT_FALSE(g->world->gameOver) << "the script must keep the ship alive for the comparison";
  }
  TearDown();
  SetUp();

  gameScene* g = Play(seed);
  ASSERT_NE(g, nullptr);
  pad::Connect(0, 17, 4, true);
  game->Input().GamepadConfig.SetGamepadID(0);
  for (int i = 0; i < before; i++) {
    steer(i);
    ASSERT_FALSE(driver->Tick());
    if (i % 4 == 0) driver->Draw();
  }
  ASSERT_TRUE(g->world->Spaceship->ThrustActivated) << "the pause should come in the middle of a burn";
  ASSERT_FALSE(g->world->lasers.empty());
  Snapshot atPause = snap(*g);

  ASSERT_NO_FATAL_FAILURE(Tap(Key::P));
  ASSERT_TRUE(g->world->paused);
  for (int i = 0; i < pausedTicks; i++) {
    if (i == 100) kb::Tap(Key::Space);  // no shot, no thrust, nothing while paused
    ASSERT_FALSE(driver->Tick());
    ASSERT_TRUE(g->world->paused);
  }
  ASSERT_EQ(snap(*g), atPause) << "the world stood still";
  pad::SetStandardButton(0, 9, true);
  ASSERT_FALSE(driver->Tick());
  pad::SetStandardButton(0, 9, false);
  ASSERT_FALSE(g->world->paused) << "Start resumes";

  for (int i = before; i < before + after; i++) {
    steer(i);
    ASSERT_FALSE(driver->Tick());
    if (i % 4 == 0) driver->Draw();
    SCOPED_TRACE(::testing::Message() << "played tick " << i);
    Snapshot s = snap(*g);
    const Snapshot& want = straight[i - before];
    ASSERT_EQ(s.x, want.x);
    ASSERT_EQ(s.y, want.y);
    ASSERT_EQ(s.angle, want.angle);
    ASSERT_EQ(s.meteors, want.meteors);
    ASSERT_EQ(s.points, want.points);
    ASSERT_EQ(s.duration, want.duration);
    ASSERT_EQ(s, want);
    // The rule the score server checks.
    ASSERT_EQ(s.points, static_cast<uint64_t>(100 * platform::Seconds(s.duration)) + 10 * s.hits);
  }
  EXPECT_GT(g->world->Score->Hit, 0u) << "the comparison should cover hits too";
}

// On a game's first tick the step covers the fade-in too; a pause there keeps it in the score.
TEST_F(Pause, APauseOnTheFirstTickKeepsTheFadeInTheScore) {
  gameScene* g = Play(9);
  ASSERT_NE(g, nullptr);
  ASSERT_NO_FATAL_FAILURE(Tap(Key::P));  // the scene's very first update
  ASSERT_TRUE(g->world->paused);
  ASSERT_FALSE(driver->Tick(100));
  ASSERT_NO_FATAL_FAILURE(Tap(Key::P));
  ASSERT_FALSE(driver->Tick());
  // Built on the tick of the Space press, 20 fade ticks before its first update, which is 1/60 s
  // after that: the first played tick covers 21 ticks.
  EXPECT_EQ(g->world->Score->Duration, 21 * platform::DriverTick);
}

// A frame that runs several ticks reads the clock once for all of them, so the pausing and the
// resuming ticks may share their instant with a played one. However they fall, the first tick
// played after the pause plays what the pausing tick would have, and neither the game's clock nor
// the score ever steps back.
TEST_F(Pause, ResumingNeverRunsTheClockBack) {
  constexpr platform::Nanos tick = platform::DriverTick;
  struct Case {
    bool pauseInFrame, resumeInFrame, nextInFrame;
  };
  for (Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, false, true}, Case{false, true, false},
                 Case{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "in the frame of the tick before: pausing " << c.pauseInFrame << ", resuming "
                                      << c.resumeInFrame << ", next " << c.nextInFrame);
    gameScene* g = Play(11);
    ASSERT_NE(g, nullptr);
    auto tickIn = [&](bool inFrame) { return inFrame ? driver->TickInFrame() : driver->Tick(); };
    ASSERT_FALSE(driver->Tick(30));
    const platform::Nanos before = g->world->Score->Duration;
    const uint64_t points = g->world->Score->Points;

    kb::Tap(Key::P);
    ASSERT_FALSE(tickIn(c.pauseInFrame));
    ASSERT_TRUE(g->world->paused);
    ASSERT_FALSE(driver->Tick(10));
    kb::Tap(Key::P);
    ASSERT_FALSE(tickIn(c.resumeInFrame));
    ASSERT_FALSE(g->world->paused);
    ASSERT_FALSE(tickIn(c.nextInFrame));
    EXPECT_EQ(g->world->Score->Duration, before + (c.pauseInFrame ? 0 : tick));
    EXPECT_GE(g->world->Score->Points, points);

    platform::Nanos last = g->world->Score->Duration;
    for (int i = 0; i < 6; i++) {
      ASSERT_FALSE(tickIn(i % 2 == 0));
      EXPECT_GE(g->world->Score->Duration, last);
      last = g->world->Score->Duration;
    }
    EXPECT_EQ(last, before + (c.pauseInFrame ? 0 : tick) + 3 * tick);
    TearDown();
    SetUp();
  }
}

// The meteor target rises once at each 30-second mark, also when a pause comes right after the
// tick that reached it.
TEST_F(Pause, APauseJustPastTheMarkRaisesTheTargetOnce) {
  constexpr platform::Nanos tick = platform::DriverTick;
  gameScene* g = Play(12);
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(driver->Tick());
  // The game's origin moved back so that the next tick lands 5 ms past 29.5 s, which rounds to
  // the 30-second mark.
  g->world->startTime.ns -= 29'505'000'000 - tick - g->world->Score->Duration;
  ASSERT_FALSE(driver->Tick());
  ASSERT_EQ(g->world->meteorNumber, sim::numberOfMeteorAtStart + sim::increaseNumber);

  kb::Tap(Key::P);
  ASSERT_FALSE(driver->TickInFrame());
  ASSERT_TRUE(g->world->paused);
  ASSERT_FALSE(driver->Tick(5));
  kb::Tap(Key::P);
  ASSERT_FALSE(driver->Tick());
  ASSERT_FALSE(driver->TickInFrame());
  ASSERT_FALSE(driver->Tick(60));
  EXPECT_EQ(g->world->meteorNumber, sim::numberOfMeteorAtStart + sim::increaseNumber);
}

// While paused the effects are silent and the music plays on at half volume; both come back
// with the game. Escape pauses and resumes like P.
TEST_F(Pause, EffectsStopAndTheMusicPlaysOnAtHalfVolume) {
  gameScene* g = Play(5);
  ASSERT_NE(g, nullptr);
  kb::Press(Key::W);
  ASSERT_FALSE(driver->Tick(3));
  ASSERT_TRUE(playing("thrust.ogg"));

  ASSERT_NO_FATAL_FAILURE(Tap(Key::Escape));
  ASSERT_TRUE(g->world->paused);
  ASSERT_FALSE(driver->Tick(30));
  EXPECT_FALSE(playing("thrust.ogg"));
  EXPECT_TRUE(playing("main.ogg"));
  EXPECT_DOUBLE_EQ(audio::PlayerFor("main.ogg")->Volume(), audio::musicVolume / 2);

  ASSERT_NO_FATAL_FAILURE(Tap(Key::Escape));
  EXPECT_FALSE(g->world->paused);
  EXPECT_TRUE(playing("thrust.ogg")) << "W is still held";
  EXPECT_DOUBLE_EQ(audio::PlayerFor("main.ogg")->Volume(), audio::musicVolume);
  kb::Release(Key::W);
  ASSERT_FALSE(driver->Tick());
}

// A key let go during the pause has no release tick of its own: the engine must stop when the
// game goes on, not burn until the key is pressed and released again.
TEST_F(Pause, EnginesLetGoDuringThePauseStopWhenItEnds) {
  gameScene* g = Play(6);
  ASSERT_NE(g, nullptr);
  kb::Press(Key::W);
  kb::Press(Key::A);
  kb::Press(Key::ArrowRight);
  ASSERT_FALSE(driver->Tick(2));
  ASSERT_NO_FATAL_FAILURE(Tap(Key::P));
  kb::Release(Key::W);
  kb::Release(Key::A);  // D-side stays held by the arrow key
  ASSERT_FALSE(driver->Tick(10));
  ASSERT_NO_FATAL_FAILURE(Tap(Key::P));
  EXPECT_FALSE(g->world->Spaceship->ThrustActivated);
  EXPECT_FALSE(g->world->Spaceship->Rotation->left);
  EXPECT_TRUE(g->world->Spaceship->Rotation->right);
  EXPECT_FALSE(playing("thrust.ogg"));
  kb::Release(Key::ArrowRight);
  ASSERT_FALSE(driver->Tick());
}

// Losing the focus pauses; getting it back does not resume, the player does.
TEST_F(Pause, LosingTheFocusPausesUntilThePlayerGoesOn) {
  gameScene* g = Play(7);
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(driver->Tick(30));
  platform::scripted_window::LoseFocus();
  ASSERT_FALSE(driver->Tick());
  ASSERT_TRUE(g->world->paused);
  uint64_t points = g->world->Score->Points;
  ASSERT_FALSE(driver->Tick(120));
  EXPECT_TRUE(g->world->paused);
  EXPECT_EQ(g->world->Score->Points, points);

  // The paused frame: the game dimmed under "PAUSED" and its hint.
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "game-paused");
  testsupport::ExpectTextBand(px, CenteredX("PAUSED", 64), 240, 6, 64, {255, 255, 255}, "PAUSED");
  testsupport::ExpectTextBand(px, CenteredX("PRESS P, ESC OR START TO RESUME", 20), 285, 31, 20, {200, 200, 200},
                              "hint");
  // The life bar, full green in play, is dimmed.
  const uint8_t* bar = &px[(25 * 1100 + 100) * 4];
  EXPECT_LT(bar[1], 128);
  EXPECT_GT(bar[1], 40);
  // The paused picture stands still: the window need not draw it again until the game goes on.
  ASSERT_FALSE(driver->Tick(5));
  EXPECT_TRUE(game->PictureUnchanged());
  EXPECT_EQ(driver->DrawAndRead(), px);

  ASSERT_NO_FATAL_FAILURE(Tap(Key::P));
  EXPECT_FALSE(g->world->paused);
  EXPECT_FALSE(game->PictureUnchanged());
  ASSERT_FALSE(driver->Tick(60));
  EXPECT_GT(g->world->Score->Points, points + 90);
}

// A loss during the fade-in, when the game does not tick yet, pauses it at its first tick of
// play. A loss pauses once: the window staying unfocused does not pause again after the player
// goes on (a pad plays in it), while a new loss does.
TEST_F(Pause, AFocusLossDuringTheFadeInPausesTheFirstTickOfPlay) {
  for (int fadeTicks : {1, 10, transitionMaxCount - 1}) {
    SCOPED_TRACE(::testing::Message() << "lost after " << fadeTicks << " ticks of fade");
    math::Seed(13);
    StartGame();
    ASSERT_FALSE(driver->Tick());
    kb::Tap(Key::Space);
    ASSERT_FALSE(driver->Tick(1 + fadeTicks));
    ASSERT_NE(game->SceneManager()->TransitionCount(), 0);
    platform::scripted_window::LoseFocus();
    ASSERT_FALSE(driver->Tick(transitionMaxCount - fadeTicks));
    auto* g = dynamic_cast<gameScene*>(game->SceneManager()->Current());
    ASSERT_NE(g, nullptr);
    ASSERT_FALSE(driver->Tick());
    EXPECT_TRUE(g->world->paused) << "the first tick of play";

    ASSERT_NO_FATAL_FAILURE(Tap(Key::P));
    ASSERT_FALSE(driver->Tick(30));
    EXPECT_FALSE(g->world->paused) << "still unfocused, but the loss was spent";
    platform::scripted_window::LoseFocus();
    ASSERT_FALSE(driver->Tick());
    EXPECT_TRUE(g->world->paused) << "a new loss";
    TearDown();
    SetUp();
  }
}

// After game over the pause keys and a focus loss do what they did before: nothing here.
TEST_F(Pause, PauseKeysDoNothingAfterGameOver) {
  gameScene* g = Play(8);
  ASSERT_NE(g, nullptr);
  pad::Connect(0, 17, 4, true);
  game->Input().GamepadConfig.SetGamepadID(0);
  g->world->Spaceship->Damage->Life = 0;
  for (int i = 0; i < 600 && !g->world->gameOver; i++) {
    ASSERT_FALSE(driver->Tick());
    driver->Draw();  // the explosion plays per frame
  }
  ASSERT_TRUE(g->world->gameOver);

  for (Key k : {Key::P, Key::Escape}) ASSERT_NO_FATAL_FAILURE(Tap(k));
  pad::SetStandardButton(0, 9, true);
  ASSERT_FALSE(driver->Tick());
  pad::SetStandardButton(0, 9, false);
  platform::scripted_window::LoseFocus();
  ASSERT_FALSE(driver->Tick());
  EXPECT_FALSE(g->world->paused);
  EXPECT_EQ(game->SceneManager()->Current(), g);
  EXPECT_EQ(game->SceneManager()->Next(), nullptr);

  ASSERT_NO_FATAL_FAILURE(Tap(Key::C));
  EXPECT_NE(game->SceneManager()->Next(), nullptr) << "continue still leads to the score screen";
}

}  // namespace
}  // namespace quelar::scene
