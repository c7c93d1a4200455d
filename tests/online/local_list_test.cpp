// The top list on this computer, used when no score server is configured: a game ends with a new
// high score whose name is stored and shown on the title, the file is the player's only and
// keeps the ten best, and a damaged file is set aside without stopping the game.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/keyboard.h"
#include "scores/localscores.h"
#include "scores/scoreboard.h"
#include "scene/scorelist.h"
#include "storage/storage.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"

namespace quelar {
namespace {

using platform::Key;
using testsupport::ReadFile;
namespace kb = platform::scripted_keyboard;
namespace fs = std::filesystem;

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

class LocalList : public testsupport::InProcessGame {
 protected:
  // A fresh data folder, found the way the game finds it: no server settings at all.
  void SetUp() override {
    InProcessGame::SetUp();
    data = testsupport::MakeTempDir("quelar-data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    scores::SetScoreServerSettings({});
    file = data + "/quelar/toplist.db";
  }
  void TearDown() override {
    InProcessGame::TearDown();
    unsetenv("XDG_DATA_HOME");
  }
  // Ticks on the title until its list is shown.
  void TitleWithItsList() {
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(3));
  }
  static scores::score Entry(const std::string& name, uint64_t points) {
    scores::score s;
    s.Name = name;
    s.Points = points;
    s.Version = scores::scoreVersion;
    return s;
  }

  std::string data;
  std::string file;
};

TEST_F(LocalList, AGameEndsWithANewHighScoreWhoseNameTheTitleShows) {
  EXPECT_EQ(scores::ScoreSettings().localFile, file);
  StartGame();
  ASSERT_NO_FATAL_FAILURE(TitleWithItsList());
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "title-local-empty");
  testsupport::ExpectTextBand(px, 250, 315, 16, 20, {128, 128, 128}, "ON THIS COMPUTER caption");

  ASSERT_NO_FATAL_FAILURE(PlayToTheScoreScreen());
  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(3));
  px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, 230, 283, 20, 32, {255, 0, 0}, "name field of the empty list");
  kb::Type(U"VEGA");
  ASSERT_FALSE(driver->Tick());
  px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "score-local");
  testsupport::ExpectTextBand(px, 250, 315, 16, 20, {128, 128, 128}, "caption under the name field");
  kb::Tap(Key::Enter);
  ASSERT_FALSE(driver->Tick(2));
  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(1));
  ASSERT_EQ(game->SceneManager()->TransitionCount(), scene::transitionMaxCount)
      << "the stored score leads back to the title";
  ASSERT_NO_FATAL_FAILURE(TickThroughFade());
  ASSERT_NO_FATAL_FAILURE(TitleWithItsList());
  px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "title-local");
  std::string line = scene::FormatScoreLine(1, "VEGA", points);
  testsupport::ExpectTextBand(px, 250, 350, static_cast<int>(line.size()), 20, {255, 255, 255},
                              "the new entry");

  auto list = scores::ReadLocalList(file);
  ASSERT_TRUE(list.outcome.ok());
  ASSERT_EQ(list.list->size(), 1u);
  EXPECT_EQ(list.list->front().Name, "VEGA");
  EXPECT_EQ(list.list->front().Points, points);
  // Only the player may read it; SQLite keeps it in WAL mode (bytes 18 and 19 of the header).
  EXPECT_EQ(Mode(data + "/quelar"), 0700);
  EXPECT_EQ(Mode(file), 0600);
  for (const char* side : {"-wal", "-shm"}) {
    if (fs::exists(file + side)) {
      EXPECT_EQ(Mode(file + side), 0600) << side;
    }
  }
  std::string head = ReadFile(file).substr(0, 20);
  ASSERT_EQ(head.size(), 20u);
  EXPECT_EQ(head[18], 2);
  EXPECT_EQ(head[19], 2);
}

TEST_F(LocalList, KeepsTheTenBestByPointsThenTheEarlierDate) {
  // Twelve scores, with ties: among equal points the earlier one ranks first.
  const std::pair<const char*, uint64_t> sent[] = {
      {"A", 500}, {"B", 900}, {"C", 500}, {"D", 100}, {"E", 700}, {"F", 900},
      {"G", 50},  {"H", 300}, {"I", 800}, {"J", 500}, {"K", 600}, {"L", 200},
  };
  for (const auto& [name, pts] : sent) ASSERT_TRUE(scores::AddToLocalList(file, Entry(name, pts)).ok());
  auto list = scores::ReadLocalList(file);
  ASSERT_TRUE(list.outcome.ok());
  std::string order;
  for (const auto& e : *list.list) order += e.Name;
  EXPECT_EQ(order, "BFIEKACJHL");
  // The file itself holds no more than the list.
  auto storage = storage::OpenSqliteStorage(file);
  EXPECT_EQ(storage->TopScores(scores::scoreVersion, 100).size(), 10u);
}

// A list that is not yet full has room for any score, however low; a full one only for a score
// above its last entry. The online list keeps its rule: a score must beat the last entry shown.
TEST_F(LocalList, AListNotYetFullOffersAPlaceToAnyScore) {
  for (uint64_t pts : {900, 800, 700}) ASSERT_TRUE(scores::AddToLocalList(file, Entry("HI", pts)).ok());
  auto three = scores::ReadLocalList(file);
  ASSERT_TRUE(three.outcome.ok());
  ASSERT_EQ(three.list->size(), 3u);
  EXPECT_TRUE(scores::EarnsPlace(*three.list, 5)) << "three entries of ten, a low score";
  EXPECT_TRUE(scores::EarnsPlace(*three.list, 700)) << "a tie with the last entry still has room";

  // The place offered is kept: the low score is stored and shown last.
  ASSERT_TRUE(scores::AddToLocalList(file, Entry("LOW", 5)).ok());
  auto four = scores::ReadLocalList(file);
  ASSERT_TRUE(four.outcome.ok());
  ASSERT_EQ(four.list->size(), 4u);
  EXPECT_EQ(four.list->back().Name, "LOW");

  for (uint64_t pts : {600, 500, 400, 300, 200, 100}) {
    ASSERT_TRUE(scores::AddToLocalList(file, Entry("MID", pts)).ok());
  }
  auto full = scores::ReadLocalList(file);
  ASSERT_TRUE(full.outcome.ok());
  ASSERT_EQ(full.list->size(), static_cast<size_t>(scores::kLocalListSize));
  EXPECT_FALSE(scores::EarnsPlace(*full.list, 4)) << "below the last entry of a full list";
  EXPECT_FALSE(scores::EarnsPlace(*full.list, 5)) << "equal to it: the earlier score keeps the place";
  EXPECT_TRUE(scores::EarnsPlace(*full.list, 6));

  scores::SetScoreServerSettings({"https://127.0.0.1:1", "u", "p", "", ""});
  EXPECT_FALSE(scores::EarnsPlace(*three.list, 5)) << "online, a score must beat the last entry";
  EXPECT_FALSE(scores::EarnsPlace(*three.list, 700));
  EXPECT_TRUE(scores::EarnsPlace(*three.list, 701));
  EXPECT_TRUE(scores::EarnsPlace({}, 0)) << "an empty list has room online too";
}

TEST_F(LocalList, ADamagedFileIsSetAsideWithOneLogLineAndPlayGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"not a database", [&] { std::ofstream(file) << "these are not the scores you are looking for"; }},
      {"a database torn in the middle",
       [&] {
         ASSERT_TRUE(scores::AddToLocalList(file, Entry("OLD", 10)).ok());
         scores::SetScoreServerSettings({"", "", "", "", data + "/elsewhere.db"});
         ASSERT_TRUE(scores::ReadLocalList(data + "/elsewhere.db").outcome.ok());  // closes `file`
         std::string bytes = ReadFile(file);
         for (size_t i = 100; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31);
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
         fs::remove(file + "-wal");
         fs::remove(file + "-shm");
         scores::SetScoreServerSettings({});
       }},
      {"a folder in its place", [&] { fs::create_directories(file + "/inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data + "/quelar");
    fs::create_directories(data + "/quelar");
    ASSERT_NO_FATAL_FAILURE(c.damage());
    const std::string before = fs::is_directory(file) ? "" : ReadFile(file);

    testing::internal::CaptureStderr();
    StartGame();
    ASSERT_NO_FATAL_FAILURE(TitleWithItsList());
    std::string log = testing::internal::GetCapturedStderr();

    std::smatch m;
    ASSERT_TRUE(std::regex_match(log, m, std::regex(R"(^[0-9/]{10} [0-9:]{8} [^\n]*set aside as ([^ \n]+), a new list begins\n$)")))
        << log;
    const std::string aside = m[1];
    EXPECT_TRUE(std::regex_match(aside, std::regex(".*/toplist\\.db\\.damaged-[0-9]{8}-[0-9]{6}(-[0-9]+)?")))
        << aside;
    if (!before.empty()) {
      EXPECT_EQ(ReadFile(aside), before) << "the old file is kept as it was";
    }
    auto list = scores::ReadLocalList(file);
    ASSERT_TRUE(list.outcome.ok());
    EXPECT_TRUE(list.list->empty());

    auto px = driver->DrawAndRead();
    testsupport::ExpectTextBand(px, 250, 315, 16, 20, {128, 128, 128}, "caption of the new list");
    kb::Tap(Key::Space);
    ASSERT_FALSE(driver->Tick());
    EXPECT_NE(dynamic_cast<scene::gameScene*>(game->SceneManager()->Next()), nullptr)
        << "the game starts as usual";
    ASSERT_NO_FATAL_FAILURE(TickThroughFade());
    driver.reset();
    game.reset();
  }
}

}  // namespace
}  // namespace quelar
