// The real Game on the test driver, from the title to the score screen: a scripted player fires,
// thrusts, spins and idles into the meteors on the virtual clock, and every tick is checked
// against what must always hold.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio.h"
#include "game.h"
#include "math/math.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/resources.h"
#include "support/shell_support.h"

namespace quelar::scene {
namespace {

using platform::Key;
namespace kb = platform::scripted_keyboard;

bool playing(const char* sound) { return audio::PlayerFor(sound)->IsPlaying(); }

// What the player does on tick i of a 10-second cycle: a long burn, spins both ways, a retro
// burn, then drifting; shots every 12 ticks for most of it.
// Answers whether it fired.
bool script(int i) {
  int c = i % 600;
  if (c == 0) kb::Press(Key::W);
  if (c == 120) kb::Release(Key::W);
  if (c == 130) kb::Press(Key::A);
  if (c == 150) kb::Release(Key::A);
  if (c == 200) kb::Press(Key::ArrowRight);
  if (c == 215) kb::Release(Key::ArrowRight);
  if (c == 240) kb::Tap(Key::C);  // no effect before game over
  if (c == 250) kb::Press(Key::S);
  if (c == 300) kb::Release(Key::S);
  if (c < 400 && c % 12 == 0) {
    kb::Tap(Key::Space);
    return true;
  }
  return false;
}

TEST(GameDriver, ScriptedGameKeepsItsRulesFromTitleToScore) {
  testsupport::StartGameModulesOnce();
  platform::keyboard_internal::Reset();
  math::Seed(20261215);
  auto made = NewGame();
  ASSERT_FALSE(made.err) << made.err.Message();
  Game& game = *made.value;
  platform::Driver driver(game);

  ASSERT_FALSE(driver.Tick());
  kb::Tap(Key::Space);
  ASSERT_FALSE(driver.Tick());
  ASSERT_NE(dynamic_cast<gameScene*>(game.SceneManager()->Next()), nullptr);
  EXPECT_FALSE(playing("Mars.ogg"));
  EXPECT_TRUE(playing("main.ogg"));
  for (int i = 0; i < transitionMaxCount; i++) {
    driver.Draw();
    ASSERT_FALSE(driver.Tick());
  }
  auto* g = dynamic_cast<gameScene*>(game.SceneManager()->Current());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->world->meteors.size(), 5u);

  const int maxTicks = 60 * 60 * 8;  // the ship is long dead by then
  const int drawEvery = 4;
  int ticks = 0;
  size_t mostMeteors = 0;
  uint64_t fired = 0;
  bool shotExplosion = false;
  platform::Nanos lastDuration = -1;
  for (; ticks < maxTicks && !g->world->gameOver; ticks++) {
    bool fires = script(ticks);
    int targetBefore = g->world->meteorNumber;
    ASSERT_FALSE(driver.Tick());
    // Animations, and with them explosions, advance per draw. A frame every few ticks, as on a
    // slow display, keeps the run well ahead of real time on a software renderer.
    if (ticks % drawEvery == 0) driver.Draw();
    if (g->world->gameOver) break;
    ASSERT_EQ(game.SceneManager()->Next(), nullptr) << "the game goes nowhere while it is played";

    SCOPED_TRACE(::testing::Message() << "tick " << ticks);
    auto ship = g->world->Spaceship->Body()->Position();
    ASSERT_TRUE(ship.x >= 1 && ship.x <= fieldWidth && ship.y >= 1 && ship.y <= fieldHeight) << ship.x << "," << ship.y;
    ASSERT_GE(static_cast<int>(g->world->meteors.size()), targetBefore);
    mostMeteors = std::max(mostMeteors, g->world->meteors.size());

    const auto& score = *g->world->Score;
    ASSERT_GT(score.Duration, lastDuration);
    lastDuration = score.Duration;
    double seconds = platform::Seconds(score.Duration);
    ASSERT_EQ(score.Points, static_cast<uint64_t>(std::floor(100 * seconds)) + 10 * score.Hit);
    ASSERT_EQ(g->world->meteorNumber, 5 + 10 * (std::llround(seconds) / 30));

    fired += fires;
    ASSERT_LE(score.Hit, fired);
    for (auto& [id, b] : g->world->lasers) {
      auto p = b->Body()->Position();
      ASSERT_TRUE(std::fabs(p.x) <= fieldWidth && std::fabs(p.y) <= fieldHeight);
      ASSERT_TRUE(g->world->space->Contains(*b->Shape));
    }
    for (auto& [id, m] : g->world->meteors) ASSERT_TRUE(g->world->space->Contains(*m->Shape));
    // Nothing lingers in the space once it has left the tables.
    size_t objects = g->world->meteors.size() + g->world->lasers.size() + 1;
    ASSERT_EQ(static_cast<size_t>(g->world->space->BodyCount()), objects);
    ASSERT_EQ(static_cast<size_t>(g->world->space->ShapeCount()), objects);

    if (ticks == 2000 || (g->world->Spaceship->Damage->Explode && !shotExplosion && ticks % 16 == 0)) {
      testsupport::SaveScreenshot(driver.DrawAndRead(), ticks == 2000 ? "game-midway" : "game-explosion");
      if (ticks != 2000) shotExplosion = true;
    }
  }
  ASSERT_TRUE(g->world->gameOver) << "the ship survived " << ticks << " ticks";
  EXPECT_GT(g->world->Score->Hit, 0u);
  EXPECT_GT(mostMeteors, 5u);
  RecordProperty("ticks", ticks);

  // After game over the score and the clock stand still and the wreck has left the space.
  for (Key k : {Key::W, Key::A, Key::S, Key::ArrowRight}) kb::Release(k);
  uint64_t points = g->world->Score->Points;
  ASSERT_FALSE(g->world->space->Contains(*g->world->Spaceship->Shape));
  for (int i = 0; i < 60; i++) {
    kb::Tap(Key::Space);
    ASSERT_FALSE(driver.Tick());
  }
  EXPECT_EQ(g->world->Score->Points, points);
  EXPECT_EQ(g->world->Score->Duration, lastDuration) << "the final tick's duration holds";
  auto px = driver.DrawAndRead();
  testsupport::SaveScreenshot(px, "game-over");
  testsupport::ExpectTextBand(px, 390, 175, 10, 32, {255, 255, 255}, "GAME OVER!");
  std::string final = "Final Score: " + std::to_string(points);
  testsupport::ExpectTextBand(px, CenteredX(final, 32), 233, static_cast<int>(final.size()), 32, {255, 0, 0},
                              "final score");
  testsupport::ExpectTextBand(px, 38, 370, 32, 32, {255, 255, 255}, "continue prompt");

  kb::Tap(Key::C);
  ASSERT_FALSE(driver.Tick());
  EXPECT_TRUE(playing("Venus.ogg"));
  EXPECT_FALSE(playing("main.ogg"));
  ASSERT_NE(game.SceneManager()->Next(), nullptr);
  for (int i = 0; i < transitionMaxCount; i++) ASSERT_FALSE(driver.Tick());
  EXPECT_EQ(game.SceneManager()->TransitionCount(), 0);
  EXPECT_EQ(dynamic_cast<gameScene*>(game.SceneManager()->Current()), nullptr)
      << "the score scene has replaced the game";
}

}  // namespace
}  // namespace quelar::scene
