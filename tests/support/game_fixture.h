// The real Game on the test driver, for tests that play it in process: the modules started once
// per process, the scripted keyboard and pads cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <typeinfo>

#include "audio/audio.h"
#include "game.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/scenemanager.h"
#include "scores/scoreboard.h"
#include "support/shell_support.h"

namespace quelar::testsupport {

// The scene kinds the tests tell apart; all but the game scene are private to their files, so
// they are told by their type's name.
inline std::string SceneKind(const scene::Scene* s) {
  if (!s) return "none";
  if (dynamic_cast<const scene::gameScene*>(s)) return "game";
  std::string name = typeid(*s).name();
  for (const char* kind : {"TitleScene", "GamepadScene", "ScoreScene", "OptionsScene", "KeysScene", "OnlineScene"}) {
    if (name.find(kind) != std::string::npos) return kind;
  }
  return name;
}

class InProcessGame : public ::testing::Test {
 protected:
  void SetUp() override {
    StartGameModulesOnce();
    platform::keyboard_internal::Reset();
    platform::gamepad_internal::Reset();
  }
  void TearDown() override {
    // A request still under way must not outlive the test's servers or settings.
    scores::WaitForScoreThreadIdle(std::chrono::seconds(20));
    driver.reset();
    game.reset();
    platform::keyboard_internal::Reset();
    platform::gamepad_internal::Reset();
  }
  // A new Game (its sound bank loaded) and a driver for it; nothing has ticked yet. Its score
  // service starts where `scores` points: by default the list on this computer, whatever the
  // environment of the person running the tests names.
  void StartGame(scores::ScoreServerSettings scores = {}) {
    auto made = NewGame();
    ASSERT_FALSE(made.err) << made.err.Message();
    game = std::move(made.value);
    game->UseScoreServer(std::move(scores));
    driver = std::make_unique<platform::Driver>(*game);
  }
  // The score service's sign-in, once the scenes run (after the first tick).
  scores::Session& Scores() { return game->SceneManager()->Account().Scores(); }

  // Ticks, each after the score requests started so far have been answered, so that every
  // answer is picked up on the tick that follows its request.
  void TickWithAnswers(int n = 1) {
    for (int i = 0; i < n; i++) {
      ASSERT_TRUE(scores::WaitForScoreThreadIdle(std::chrono::seconds(20)));
      ASSERT_FALSE(driver->Tick());
    }
  }

  // Ticks, each after the score thread is idle, until the scene starts to fade out, and checks
  // where it goes. The answer to a sending may already be in on the tick that sent it (a slow draw
  // under a sanitizer) or come a tick or two later: no step may count on one exact tick.
  void TickUntilItLeavesFor(const std::string& to) {
    for (int i = 0; i < 5 && game->SceneManager()->TransitionCount() == 0; i++) {
      ASSERT_NO_FATAL_FAILURE(TickWithAnswers(1));
    }
    ASSERT_GT(game->SceneManager()->TransitionCount(), 0) << "still on " << Current();
    ASSERT_EQ(SceneKind(game->SceneManager()->Next()), to);
  }

  void TickThroughFade() {
    for (int i = 0; i <= scene::transitionMaxCount; i++) ASSERT_FALSE(driver->Tick());
  }

  // One press, then a tick without it, so that two presses in a row stay two.
  void Press(platform::Key k) {
    platform::scripted_keyboard::Tap(k);
    ASSERT_FALSE(driver->Tick(2));
  }
  // A press that leads to the scene of kind `to`, and its fade.
  void Go(platform::Key k, const std::string& to) {
    ASSERT_NO_FATAL_FAILURE(Press(k));
    ASSERT_EQ(SceneKind(game->SceneManager()->Next()), to);
    TickThroughFade();
    ASSERT_EQ(Current(), to);
  }
  std::string Current() { return SceneKind(game->SceneManager()->Current()); }

  // Plays a game from the title to the score screen: the ship is written off and its explosion
  // runs to the end, drawn as the loop would draw it. Answers the final points in `points`.
  void PlayToTheScoreScreen() {
    namespace kb = platform::scripted_keyboard;
    kb::Tap(platform::Key::Space);
    ASSERT_FALSE(driver->Tick());
    TickThroughFade();
    FinishTheGame();
  }

  // The game being played goes on to the score screen, as in PlayToTheScoreScreen.
  void FinishTheGame() {
    namespace kb = platform::scripted_keyboard;
    auto* g = dynamic_cast<scene::gameScene*>(game->SceneManager()->Current());
    ASSERT_NE(g, nullptr);
    ASSERT_FALSE(driver->Tick(90));
    g->world->Spaceship->Damage->Life = 0;
    for (int i = 0; i < 400 && !g->world->gameOver; i++) {
      ASSERT_FALSE(driver->Tick());
      driver->Draw();
    }
    ASSERT_TRUE(g->world->gameOver);
    points = g->world->Score->Points;
    EXPECT_GT(points, 0u);
    record = g->record;
    kb::Tap(platform::Key::C);
    ASSERT_FALSE(driver->Tick());
    EXPECT_TRUE(audio::PlayerFor("Venus.ogg")->IsPlaying());
    TickThroughFade();
  }

  std::unique_ptr<Game> game;
  std::unique_ptr<platform::Driver> driver;
  uint64_t points = 0;
  sim::Replay record;  // the last finished game's, as the game recorded it
};

}  // namespace quelar::testsupport
