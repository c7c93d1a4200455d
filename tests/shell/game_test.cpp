// The game object on the real loop driver: first scene, hot-keys, layout, the title screen.
#include "game.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio/audio.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scores/scoreclient.h"
#include "support/game_fixture.h"
#include "support/shell_support.h"

namespace quelar {
namespace {

using platform::Key;
namespace kb = platform::scripted_keyboard;

class GameTest : public testsupport::InProcessGame {
 protected:
  void SetUp() override {
    InProcessGame::SetUp();
    StartGame();
  }
};

TEST_F(GameTest, FirstTickShowsTheTitleWithoutAFadeAndStartsItsMusic) {
  ASSERT_FALSE(driver->Tick());
  ASSERT_NE(game->SceneManager(), nullptr);
  EXPECT_EQ(game->SceneManager()->TransitionCount(), 0);
  EXPECT_NE(game->SceneManager()->Current(), nullptr);
  EXPECT_TRUE(audio::PlayerFor("Mars.ogg")->IsPlaying());
}

TEST_F(GameTest, LayoutIsTheLogicalScreenForAnyWindow) {
  for (auto [w, h] : {std::pair{1100, 700}, std::pair{1920, 1080}, std::pair{300, 200}, std::pair{700, 1100}}) {
    int sw = 0, sh = 0;
    game->Layout(w, h, &sw, &sh);
    EXPECT_EQ(sw, 1100);
    EXPECT_EQ(sh, 700);
  }
}

// A held chord or key acts once, on the tick its press begins.
TEST_F(GameTest, FullScreenAndMuteToggleOncePerPress) {
  ASSERT_FALSE(driver->Tick());
  bool fullscreen = platform::IsFullscreen();
  bool muted = audio::IsMuted();

  kb::Press(Key::ControlLeft);
  ASSERT_FALSE(driver->Tick());
  kb::Press(Key::F);
  ASSERT_FALSE(driver->Tick(5));
  EXPECT_NE(platform::IsFullscreen(), fullscreen);
  kb::Release(Key::F);
  kb::Release(Key::ControlLeft);
  ASSERT_FALSE(driver->Tick());
  EXPECT_EQ(platform::IsFullscreen(), !fullscreen);

  kb::Press(Key::M);
  ASSERT_FALSE(driver->Tick(4));
  EXPECT_EQ(audio::IsMuted(), !muted);
  kb::Release(Key::M);
  ASSERT_FALSE(driver->Tick());
  kb::Tap(Key::M);  // a tap shorter than a tick still counts
  ASSERT_FALSE(driver->Tick());
  EXPECT_EQ(audio::IsMuted(), muted);

  // F or X alone, or Control alone, do nothing.
  kb::Press(Key::F);
  kb::Press(Key::X);
  ASSERT_FALSE(driver->Tick(2));
  kb::Release(Key::F);
  kb::Release(Key::X);
  ASSERT_FALSE(driver->Tick());
  EXPECT_EQ(platform::IsFullscreen(), !fullscreen);
  if (platform::IsFullscreen() != fullscreen) platform::SetFullscreen(fullscreen);
}

TEST_F(GameTest, ControlXQuitsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ASSERT_FALSE(driver->Tick());
        kb::Press(Key::ControlRight);
        kb::Press(Key::X);
        (void)driver->Tick();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(GameTest, QOnTheTitleQuitsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ASSERT_FALSE(driver->Tick());
        kb::Tap(Key::Q);
        (void)driver->Tick();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Texts of the title screen stand where the placement table puts them: lit pixels of their
// colour inside their band, none of it right above the band.
TEST_F(GameTest, TitleTextsStandAtTheirPlaces) {
  ASSERT_FALSE(driver->Tick());
  auto px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, 230, 253, 20, 32, {128, 0, 0}, "PRESS SPACE TO START");
  testsupport::ExpectTextBand(px, 20, 680, 15, 32, {128, 128, 128}, "PRESS Q TO EXIT");
  testsupport::SaveScreenshot(px, "title");
}

}  // namespace
}  // namespace quelar
