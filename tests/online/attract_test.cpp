// The title's attract mode: after 20 s without input the best run kept here plays in place of the
// title, and a key takes the player back to the title without starting a game.
#include <filesystem>

#include "scene/replayscene.h"
#include "scene/titlescene.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"

namespace quelar {
namespace {

namespace fs = std::filesystem;
using platform::Key;
namespace kb = platform::scripted_keyboard;

class Attract : public testsupport::InProcessGame {
 protected:
  void SetUp() override {
    InProcessGame::SetUp();
    dir = testsupport::MakeTempDir("quelar-attract");
    ASSERT_FALSE(dir.empty());
    scene::KeepLastGameReplay(dir + "/last-game.qrp");
  }
  void TearDown() override {
    InProcessGame::TearDown();
    scene::KeepLastGameReplay("");
    fs::remove_all(dir);
  }
  scene::Scene* Shown() { return game->SceneManager()->Current(); }
  std::string dir;
};

TEST_F(Attract, TheBestRunPlaysAfterTwentyIdleSecondsAndAKeyReturns) {
  fs::copy_file(std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/thrust-fire.qrp",
                dir + "/best-game.qrp");
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_FALSE(driver->Tick(19 * 60));
  EXPECT_FALSE(scene::ShowsReplay(Shown())) << "not before 20 s";
  ASSERT_FALSE(driver->Tick(60 + scene::transitionMaxCount + 1));
  ASSERT_TRUE(scene::ShowsReplay(Shown()));
  EXPECT_TRUE(audio::PlayerFor("main.ogg")->IsPlaying()) << "the music of play";
  ASSERT_FALSE(driver->Tick(300));
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "attract_replay");

  kb::Tap(Key::M);  // a hot-key keeps its meaning
  ASSERT_FALSE(driver->Tick());
  EXPECT_TRUE(scene::ShowsReplay(Shown()));
  kb::Tap(Key::M);
  kb::Tap(Key::K);
  ASSERT_FALSE(driver->Tick(scene::transitionMaxCount + 2));
  EXPECT_FALSE(scene::ShowsReplay(Shown()));
  EXPECT_EQ(game->SceneManager()->Next(), nullptr);
  EXPECT_FALSE(dynamic_cast<scene::gameScene*>(Shown())) << "no game was started";
}

TEST_F(Attract, WithoutAKeptRunTheTitleStays) {
  ASSERT_NO_FATAL_FAILURE(StartGame());
  ASSERT_FALSE(driver->Tick(25 * 60));
  EXPECT_FALSE(scene::ShowsReplay(Shown()));
  EXPECT_EQ(game->SceneManager()->Next(), nullptr);
}

}  // namespace
}  // namespace quelar
