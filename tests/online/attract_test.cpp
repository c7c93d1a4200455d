// The title's attract mode: after 20 s without input the best run of the list the title shows
// plays in place of the title, with its name and points, and a key takes the player back to the
// title without starting a game. Online, the best proven run the server serves is shown.
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/replayscene.h"
#include "scene/resources.h"
#include "scores/localscores.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"
#include "support/online_support.h"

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
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const std::string bytes =
        testsupport::ReadFile(std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/thrust-fire.qrp");
    golden.assign(bytes.begin(), bytes.end());
    auto read = sim::ReadReplay(golden);
    ASSERT_FALSE(read.err) << read.err.Message();
    goldenPoints = read.value.header.points;
  }
  void TearDown() override {
    InProcessGame::TearDown();
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir);
  }
  // An entry of the list on this computer that keeps the golden run as its replay.
  void KeepHere(const std::string& name) {
    scores::score s;
    s.Name = name;
    s.Points = goldenPoints;
    s.Version = scores::scoreVersion;
    ASSERT_TRUE(scores::AddToLocalList(scores::DefaultLocalListPath(), s, golden).ok());
  }
  // The title with its list (from where `at` points) and the run it shows found.
  void TitleReady(scores::ScoreServerSettings at = {}) {
    ASSERT_NO_FATAL_FAILURE(StartGame(std::move(at)));
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(4));
  }
  scene::Scene* Shown() { return game->SceneManager()->Current(); }

  std::string dir;
  std::vector<uint8_t> golden;
  uint64_t goldenPoints = 0;
};

TEST_F(Attract, TheBestRunPlaysAfterTwentyIdleSecondsAndAKeyReturns) {
  ASSERT_NO_FATAL_FAILURE(KeepHere("VEGA"));
  ASSERT_NO_FATAL_FAILURE(TitleReady());
  ASSERT_FALSE(driver->Tick(19 * 60));
  EXPECT_FALSE(scene::ShowsReplay(Shown())) << "not before 20 s";
  ASSERT_FALSE(driver->Tick(60 + scene::transitionMaxCount + 1));
  ASSERT_TRUE(scene::ShowsReplay(Shown()));
  EXPECT_EQ(scene::ReplayCaption(Shown()), "REPLAY  VEGA");
  EXPECT_TRUE(audio::PlayerFor("main.ogg")->IsPlaying()) << "the music of play";
  ASSERT_FALSE(driver->Tick(300));
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "attract_replay");
  // The caption's name and the points line, in the caption's yellow.
  const std::string caption = "REPLAY  VEGA";
  const std::string pointsLine = std::to_string(goldenPoints) + " POINTS";
  testsupport::ExpectTextBand(px, scene::CenteredX(caption, scene::fontSize) + 8 * scene::fontSize, 110, 4,
                              scene::fontSize, {255, 210, 0}, "the name");
  testsupport::ExpectTextBand(px, scene::CenteredX(pointsLine, scene::fontSize), 150,
                              static_cast<int>(pointsLine.size()), scene::fontSize, {255, 210, 0}, "the points");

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

// The replay's own effects end with it: a thrust still sounding when a key leaves the replay is
// not kept for the next game, whose first pause and resume would otherwise play it.
TEST_F(Attract, TheReplaysEffectsDoNotComeBackInTheNextGame) {
  ASSERT_NO_FATAL_FAILURE(KeepHere("VEGA"));
  ASSERT_NO_FATAL_FAILURE(TitleReady());
  ASSERT_FALSE(driver->Tick(20 * 60 + scene::transitionMaxCount + 1));
  ASSERT_TRUE(scene::ShowsReplay(Shown()));
  auto thrust = audio::PlayerFor("thrust.ogg");
  for (int i = 0; i < 600 && !thrust->IsPlaying(); i++) ASSERT_FALSE(driver->Tick());
  ASSERT_TRUE(thrust->IsPlaying()) << "the recorded run thrusts";

  kb::Tap(Key::K);
  ASSERT_FALSE(driver->Tick(scene::transitionMaxCount + 2));
  ASSERT_FALSE(scene::ShowsReplay(Shown()));
  kb::Tap(Key::Space);
  ASSERT_FALSE(driver->Tick(scene::transitionMaxCount + 2));
  ASSERT_NE(dynamic_cast<scene::gameScene*>(Shown()), nullptr);
  for (Key k : {Key::P, Key::P}) {  // a pause and its resume
    kb::Tap(k);
    ASSERT_FALSE(driver->Tick(2));
  }
  EXPECT_FALSE(thrust->IsPlaying()) << "the replay's thrust plays in the player's game";
  EXPECT_FALSE(audio::PlayerFor("explosion.ogg")->IsPlaying());
}

// An online name may be longer than the caption's room of 16 characters: it is cut between
// characters to what the room holds as the font draws them (an accent that combines with the
// letter before takes no room, a character the font lacks one box), and the caption stands
// centred on what is drawn.
TEST_F(Attract, ALongNameIsCutToItsRoomAndTheCaptionCentred) {
  ASSERT_NO_FATAL_FAILURE(TitleReady());
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  const std::string star = "\xE2\x98\x85";     // three bytes, one box
  const std::string accented = "e\xCC\x81";    // e and a combining acute: three bytes, one place
  const std::string lacking = "\xE4\xB8\xAD";  // a character the font lacks: its missing-glyph box
  struct Case {
    const char* what;
    std::string name, shown;
    int places;  // that the name shown takes
  } const cases[] = {
      {"plain letters", std::string(17, 'A'), std::string(16, 'A'), 16},
      {"six stars fit", times(star, 6), times(star, 6), 6},
      {"twenty stars", times(star, 20), times(star, 16), 16},
      {"combining accents", times(accented, 17), times(accented, 16), 16},
      {"characters the font lacks", times(lacking, 17), times(lacking, 16), 16},
      {"a second line", "AB\nCD", "AB", 2},
  };
  const sim::Replay replay = sim::ReadReplay(golden).value;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shown = scene::NewReplayScene(replay, c.name, true);
    const std::string caption = "REPLAY  " + c.shown;
    EXPECT_EQ(scene::ReplayCaption(shown.get()), caption);
    // The caption's yellow, in the rows of its line, spans its characters' width about the middle.
    platform::Image canvas = platform::Image::New(scene::ScreenWidth, scene::ScreenHeight);
    shown->Draw(canvas);
    const std::vector<uint8_t> px = canvas.ReadPixels();
    testsupport::SaveScreenshot(px, "attract-caption-" + std::to_string(&c - cases));
    int left = scene::ScreenWidth, right = -1;
    for (int y = 110 - scene::fontSize; y < 110; y++) {
      for (int x = 0; x < scene::ScreenWidth; x++) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * scene::ScreenWidth + x) * 4];
        if (std::abs(p[0] - 255) <= 8 && std::abs(p[1] - 210) <= 8 && p[2] <= 8) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    ASSERT_GE(right, left) << "no caption drawn";
    EXPECT_NEAR(right + 1 - left, (8 + c.places) * scene::fontSize, scene::fontSize / 4) << "its width";
    EXPECT_NEAR(left + right + 1, scene::ScreenWidth, scene::fontSize / 4) << "its middle";
  }
}

TEST_F(Attract, WithoutAKeptRunTheTitleStays) {
  ASSERT_NO_FATAL_FAILURE(TitleReady());
  ASSERT_FALSE(driver->Tick(25 * 60));
  EXPECT_FALSE(scene::ShowsReplay(Shown()));
  EXPECT_EQ(game->SceneManager()->Next(), nullptr);
}

// A run of the previous rules kept here is passed over, however well it scored: the best run of
// these rules plays.
TEST_F(Attract, ARunOfThePreviousRulesIsPassedOverForTheBestOfTheseRules) {
  const std::string bytes =
      testsupport::ReadFile(std::string(QUELAR_SOURCE_DIR) + "/tests/server/data/previous/window-game-v1.qrp");
  auto old = sim::ReadReplay(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_FALSE(old.err) << old.err.Message();
  ASSERT_EQ(old.value.header.simVersion, 1);
  // It ranks first, and its entry is its run's.
  old.value.header.points = goldenPoints + 1000;
  scores::score s;
  s.Name = "OLDIE";
  s.Points = old.value.header.points;
  s.Version = scores::scoreVersion;
  ASSERT_TRUE(scores::AddToLocalList(scores::DefaultLocalListPath(), s, sim::WriteReplay(old.value)).ok());
  ASSERT_NO_FATAL_FAILURE(KeepHere("VEGA"));
  ASSERT_NO_FATAL_FAILURE(TitleReady());
  ASSERT_FALSE(driver->Tick(20 * 60 + scene::transitionMaxCount + 1));
  EXPECT_EQ(scene::ReplayCaption(Shown()), "REPLAY  VEGA");
}

// Online, the title shows the best proven entry whose replay the server serves; a replay that
// cannot be read or played here is refused with one log line, and the best run kept on this
// computer plays instead.
TEST_F(Attract, OnlineTheBestProvenRunPlaysElseTheOneKeptHere) {
  ASSERT_NO_FATAL_FAILURE(KeepHere("VEGA"));
  auto read = sim::ReadReplay(golden);
  ASSERT_FALSE(read.err) << read.err.Message();
  auto otherRules = read.value;
  otherRules.header.simVersion = sim::simulationVersion + 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> served;
    int status;
    const char* shown;
    int logLines;
  };
  const Case cases[] = {
      {"a proven replay", golden, 200, "REPLAY  ORION", 0},
      {"damaged bytes", std::vector<uint8_t>(golden.begin(), golden.begin() + 40), 200, "REPLAY  VEGA", 1},
      {"another version of the rules", sim::WriteReplay(otherRules), 200, "REPLAY  VEGA", 1},
      {"not served", {}, 404, "REPLAY  VEGA", 1},
  };
  auto pki = testsupport::MakeTestPKI();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedServer server(pki);
    // LYRA ranks first but is not proven; ORION is the best proven entry.
    const std::string list = "[{\"points\":" + std::to_string(goldenPoints + 500) +
                             ",\"hit\":3,\"time\":9000000000,\"name\":\"LYRA\",\"version\":\"alpha2\","
                             "\"date\":\"2026-12-01T10:00:00Z\"},"
                             "{\"points\":" +
                             std::to_string(goldenPoints) +
                             ",\"hit\":1,\"time\":5000000000,\"name\":\"ORION\",\"version\":\"alpha2\","
                             "\"date\":\"2026-12-01T11:00:00Z\",\"verified\":true,\"id\":7}]";
    server.OnGet("/score/alpha2",
                 [list](const httplib::Request&, httplib::Response& r) { r.set_content(list, "application/json"); });
    server.OnGet("/replay/7", [&c](const httplib::Request&, httplib::Response& r) {
      r.status = c.status;
      r.set_content(std::string(c.served.begin(), c.served.end()), "application/octet-stream");
    });
    server.Start();

    testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(TitleReady(testsupport::PatientSettings(server.BaseURL(), pki.caCert)));
    ASSERT_FALSE(driver->Tick(20 * 60 + scene::transitionMaxCount + 1));
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(1));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scene::ReplayCaption(Shown()), c.shown);
    int lines = 0;
    for (size_t at = 0; (at = log.find("is not shown", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, c.logLines) << log;
    ASSERT_NO_FATAL_FAILURE(TearDown());
    ASSERT_NO_FATAL_FAILURE(SetUp());
    ASSERT_NO_FATAL_FAILURE(KeepHere("VEGA"));
  }
}

}  // namespace
}  // namespace quelar
