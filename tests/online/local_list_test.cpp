// The top list on this computer, used when no score server is configured: a game ends with a new
// high score whose name is stored and shown on the title, the file is the player's only and
// keeps the ten best, and a damaged file is set aside without stopping the game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <span>

#include "platform/keyboard.h"
#include "scene/scorelist.h"
#include "scores/localscores.h"
#include "scores/scoreboard.h"
#include "sim/replay.h"
#include "storage/storage.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"
#include "support/without_root.h"

namespace quelar {
namespace {

using platform::Key;
using testsupport::ReadFile;
using testsupport::WithoutRootsPass;
namespace kb = platform::scripted_keyboard;
namespace fs = std::filesystem;

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

// Every descriptor this process may open is taken until it goes.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    full_ = errno == EMFILE;
  }
  ~NoFreeDescriptor() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool Full() const { return full_; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  bool full_ = false;
};

class LocalList : public testsupport::InProcessGame {
 protected:
  // A fresh data folder, found the way the game finds it: no server settings at all.
  void SetUp() override {
    InProcessGame::SetUp();
    data = testsupport::MakeTempDir("quelar-data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    file = data + "/quelar/toplist.db";
  }
  void TearDown() override {
    InProcessGame::TearDown();
    unsetenv("XDG_DATA_HOME");
  }
  // Ticks on the title until its list is shown.
  void TitleWithItsList() { ASSERT_NO_FATAL_FAILURE(TickWithAnswers(3)); }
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
  EXPECT_EQ(scores::Session(scores::ScoreServerSettings{}).Settings().localFile, file);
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
  // The stored score leads back to the title.
  ASSERT_NO_FATAL_FAILURE(TickUntilItLeavesFor("TitleScene"));
  ASSERT_NO_FATAL_FAILURE(TickThroughFade());
  ASSERT_NO_FATAL_FAILURE(TitleWithItsList());
  px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "title-local");
  std::string line = scene::FormatScoreLine(1, "VEGA", points);
  testsupport::ExpectTextBand(px, 250, 350, static_cast<int>(line.size()), 20, {255, 255, 255}, "the new entry");

  auto list = scores::ReadLocalList(file);
  ASSERT_TRUE(list.outcome.ok());
  ASSERT_EQ(list.list->size(), 1u);
  EXPECT_EQ(list.list->front().Name, "VEGA");
  EXPECT_EQ(list.list->front().Points, points);
  // The entry keeps its game's replay (the test wrote the ship off behind the inputs' back, so
  // the record is its game's but does not play to the same end).
  const std::string kept = ReadFile(scores::LocalReplayPath(file, list.list->front().Id));
  auto replay = sim::ReadReplay(std::span(reinterpret_cast<const uint8_t*>(kept.data()), kept.size()));
  ASSERT_FALSE(replay.err) << replay.err.Message();
  EXPECT_EQ(sim::CannotPlayHere(replay.value.header), "");
  EXPECT_EQ(replay.value.header.points, points);
  EXPECT_GT(replay.value.ticks.size(), 90u);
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

// Each entry keeps the replay it came with, under its own id, until it drops off the list; what a
// crash left half written goes too, and an entry without a replay is an entry all the same.
TEST_F(LocalList, AnEntrysReplayIsKeptWithItAndGoesWithIt) {
  auto bytes = [](const std::string& name) { return std::vector<uint8_t>(name.begin(), name.end()); };
  ASSERT_TRUE(scores::AddToLocalList(file, Entry("OLD", 50)).ok()) << "an entry without a replay";
  const std::string folder = fs::path(file).parent_path() / "replays";
  fs::create_directories(folder);
  // What a crash left: a new file of this game's, and one of a game from before it named them so.
  for (const char* crashed : {"/.3.qrp.new-Ab12Cd9z", "/.new-Ab12Cd"}) {
    std::ofstream(folder + crashed) << "half a rep";
    fs::last_write_time(folder + crashed, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  for (uint64_t pts = 100; pts <= 1200; pts += 100) {
    const std::string name = "P" + std::to_string(pts);
    ASSERT_TRUE(scores::AddToLocalList(file, Entry(name, pts), bytes("replay of " + name)).ok());
  }
  auto list = scores::ReadLocalList(file);
  ASSERT_TRUE(list.outcome.ok());
  ASSERT_EQ(list.list->size(), 10u);
  std::set<std::string> expected;
  for (const auto& e : *list.list) {
    const std::string path = scores::LocalReplayPath(file, e.Id);
    EXPECT_EQ(ReadFile(path), "replay of " + e.Name);
    expected.insert(path);
  }
  std::set<std::string> found;
  for (const auto& f : fs::directory_iterator(folder)) found.insert(f.path().string());
  EXPECT_EQ(found, expected) << "the replays of P100, P200 and OLD went with their entries, and "
                                "the half-written files with them";
  EXPECT_EQ(Mode(folder), 0700);
}

// A list that is not yet full has room for any score, however low; a full one only for a score
// above its last entry. The online list keeps its rule: a score must beat the last entry shown.
TEST_F(LocalList, AListNotYetFullOffersAPlaceToAnyScore) {
  for (uint64_t pts : {900, 800, 700}) ASSERT_TRUE(scores::AddToLocalList(file, Entry("HI", pts)).ok());
  auto three = scores::ReadLocalList(file);
  ASSERT_TRUE(three.outcome.ok());
  ASSERT_EQ(three.list->size(), 3u);
  const scores::Session here(scores::ScoreServerSettings{}),
      online(scores::ScoreServerSettings{"https://127.0.0.1:1", "u", "p", "", ""});
  EXPECT_TRUE(here.EarnsPlace(*three.list, 5)) << "three entries of ten, a low score";
  EXPECT_TRUE(here.EarnsPlace(*three.list, 700)) << "a tie with the last entry still has room";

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
  EXPECT_FALSE(here.EarnsPlace(*full.list, 4)) << "below the last entry of a full list";
  EXPECT_FALSE(here.EarnsPlace(*full.list, 5)) << "equal to it: the earlier score keeps the place";
  EXPECT_TRUE(here.EarnsPlace(*full.list, 6));

  EXPECT_FALSE(online.EarnsPlace(*three.list, 5)) << "online, a score must beat the last entry";
  EXPECT_FALSE(online.EarnsPlace(*three.list, 700));
  EXPECT_TRUE(online.EarnsPlace(*three.list, 701));
  EXPECT_TRUE(online.EarnsPlace({}, 0)) << "an empty list has room online too";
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
         ASSERT_TRUE(scores::ReadLocalList(data + "/elsewhere.db").outcome.ok());  // closes `file`
         std::string bytes = ReadFile(file);
         for (size_t i = 100; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31);
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
         fs::remove(file + "-wal");
         fs::remove(file + "-shm");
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
    ASSERT_TRUE(std::regex_match(
        log, m, std::regex(R"(^[0-9/]{10} [0-9:]{8} [^\n]*set aside as ([^ \n]+), a new list begins\n$)")))
        << log;
    const std::string aside = m[1];
    EXPECT_TRUE(std::regex_match(aside, std::regex(".*/toplist\\.db\\.damaged-[0-9]{8}-[0-9]{6}(-[0-9]+)?"))) << aside;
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
    EXPECT_NE(dynamic_cast<scene::gameScene*>(game->SceneManager()->Next()), nullptr) << "the game starts as usual";
    ASSERT_NO_FATAL_FAILURE(TickThroughFade());
    driver.reset();
    game.reset();
  }
}

// A file is set aside only when it is no list: other bytes, or a database that fails its integrity
// check. A sound file that cannot be used now stays exactly as it is (the player's scores are in
// it), the list is missing meanwhile with one log line saying why, and it comes back once the
// fault has passed.
TEST_F(LocalList, OnlyADamagedFileIsSetAsideAndEveryOtherFaultLeavesItAsItWas) {
  struct Case {
    const char* name;
    // Readies the fault on a list that holds the score OLD; answers what undoes it (may be empty).
    std::function<std::function<void()>(const std::string& file)> fault;
    bool setAside;
    const char* why;  // in the log line
  };
  std::unique_ptr<WithoutRootsPass> noPass;
  std::unique_ptr<NoFreeDescriptor> noFd;
  sqlite3* other = nullptr;
  const Case cases[] = {
      {"written by a newer game",
       [&](const std::string& f) -> std::function<void()> {
         sqlite3* raw = nullptr;
         EXPECT_EQ(sqlite3_open(f.c_str(), &raw), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(raw, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(raw);
         return {};
       },
       false, "a newer version of the game wrote it"},
      {"no write permission",
       [&](const std::string& f) -> std::function<void()> {
         chmod(f.c_str(), 0400);
         noPass = std::make_unique<WithoutRootsPass>();
         return [&, f] {
           noPass.reset();
           chmod(f.c_str(), 0600);
         };
       },
       false, "Permission denied"},
      {"too many open files",
       [&](const std::string&) -> std::function<void()> {
         noFd = std::make_unique<NoFreeDescriptor>();
         return [&] { noFd.reset(); };
       },
       false, "Too many open files"},
      {"another game holding a write",
       [&](const std::string& f) -> std::function<void()> {
         EXPECT_EQ(sqlite3_open(f.c_str(), &other), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         return [&] {
           sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
           sqlite3_close(other);
         };
       },
       false, "locked"},
      {"other bytes",
       [&](const std::string& f) -> std::function<void()> {
         std::ofstream(f, std::ios::binary | std::ios::trunc) << "these are not the scores you are looking for";
         return {};
       },
       true, "not an SQLite database"},
      {"a database cut short",
       [&](const std::string& f) -> std::function<void()> {
         fs::resize_file(f, 3 * 4096);
         return {};
       },
       true, ""},
      {"an index page overwritten",
       [&](const std::string& f) -> std::function<void()> {
         // The list reads its scores through the table; only a check of the whole file finds this.
         sqlite3* raw = nullptr;
         EXPECT_EQ(sqlite3_open(f.c_str(), &raw), SQLITE_OK);
         sqlite3_stmt* st = nullptr;
         EXPECT_EQ(
             sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_master WHERE name = 'scores_rank'", -1, &st, nullptr),
             SQLITE_OK);
         EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
         int page = sqlite3_column_int(st, 0);
         sqlite3_finalize(st);
         sqlite3_close(raw);
         std::string bytes = ReadFile(f);
         EXPECT_GT(page, 1);
         for (size_t i = (page - 1) * 4096u; i < page * 4096u && i < bytes.size(); i++) bytes[i] = '\x5a';
         std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
         return {};
       },
       true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = data + "/case" + std::to_string(++n);
    const std::string f = dir + "/toplist.db";
    ASSERT_TRUE(scores::AddToLocalList(f, Entry("OLD", 10)).ok());
    // An empty path holds no list: the open one is closed, with every descriptor it held.
    ASSERT_FALSE(scores::ReadLocalList("").outcome.ok());
    ASSERT_FALSE(fs::exists(f + "-wal")) << "every write is in the file itself";

    std::string before = ReadFile(f);
    testing::internal::CaptureStderr();
    auto undo = c.fault(f);
    if (c.name == std::string("no write permission") && !noPass->Binds()) {
      undo();
      testing::internal::GetCapturedStderr();
      std::cout << "[  SKIPPED ] row '" << c.name << "': running as root, and this thread cannot drop "
                << "CAP_DAC_OVERRIDE, so no permission can be refused\n";
      continue;
    }
    if (noFd) {
      ASSERT_TRUE(noFd->Full()) << "a descriptor is still free";
    }
    if (!noFd) before = ReadFile(f);  // the damage, if any
    auto list = scores::ReadLocalList(f);
    if (undo) undo();
    std::string log = testing::internal::GetCapturedStderr();

    std::vector<std::string> asides;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().find(".damaged-") != std::string::npos) asides.push_back(e.path());
    }
    if (c.setAside) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(log, m,
                                   std::regex(R"(^[0-9/]{10} [0-9:]{8} [^\n]*)" + std::string(c.why) +
                                              R"([^\n]*set aside as ([^ \n]+), a new list begins\n$)")))
          << log;
      EXPECT_EQ(ReadFile(m[1]), before) << "the old file is kept as it was";
      ASSERT_TRUE(list.outcome.ok());
      EXPECT_TRUE(list.list->empty()) << "a new list begins";
      continue;
    }
    EXPECT_TRUE(asides.empty()) << asides.front();
    EXPECT_EQ(list.outcome.failure, scores::ScoreFailure::LocalFailed);
    EXPECT_TRUE(
        std::regex_match(log, std::regex(R"(^[0-9/]{10} [0-9:]{8} cannot keep the top list on this computer \()" + f +
                                         R"(\): [^\n]*)" + c.why + R"([^\n]*\n$)")))
        << log;
    EXPECT_EQ(ReadFile(f), before) << "the file is left byte for byte";
    if (!undo) continue;
    auto back = scores::ReadLocalList(f);
    ASSERT_TRUE(back.outcome.ok()) << "the fault has passed";
    ASSERT_EQ(back.list->size(), 1u);
    EXPECT_EQ(back.list->front().Name, "OLD");
  }
}

TEST_F(LocalList, AFolderThatIsAFileLeavesTheListMissingAndTheFileAlone) {
  const std::string notAFolder = data + "/quelar";
  std::ofstream(notAFolder) << "a note the player keeps";
  testing::internal::CaptureStderr();
  auto list = scores::ReadLocalList(notAFolder + "/toplist.db");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(list.outcome.failure, scores::ScoreFailure::LocalFailed);
  EXPECT_NE(log.find("cannot keep the top list on this computer"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(ReadFile(notAFolder), "a note the player keeps");
}

// Two games that keep one list at the same time (two windows, or a game and a second copy of it):
// each adds scores whose replays name their score, and neither may remove or replace a replay of
// the other's. The test plays both games: it runs itself again twice, as two processes with their
// own connections to the list, which start adding together and look at nothing but the list.
constexpr const char* kSharedFolder = "QUELAR_TEST_SHARED_LIST";
constexpr const char* kSharedGame = "QUELAR_TEST_SHARED_LIST_GAME";
constexpr const char* kSharedTest = "SharedLocalList.TwoGamesAddingAtOnceKeepEachEntrysOwnReplay";
// Five scores each: the list never drops one, so every replay a game lost shows at the end.
constexpr int kAddsEach = 5;
constexpr int kRounds = 6;

// Waits, half a minute at most, for a file another process makes.
bool AppearsSoon(const std::string& path) {
  return testsupport::WaitFor([&] { return fs::exists(path); }, std::chrono::seconds(30));
}

// One of the two games, in the process the test started; answers its exit status.
int PlaySharedListGame(const std::string& folder, const std::string& name) {
  std::ofstream(folder + "/ready-" + name).flush();
  if (!AppearsSoon(folder + "/go")) return 2;
  const std::string list = folder + "/quelar/toplist.db";
  int failed = 0;
  for (int i = 0; i < kAddsEach; i++) {
    scores::score s;
    s.Name = name + std::to_string(i);
    s.Points = 100 + 10 * static_cast<uint64_t>(i) + (name == "A" ? 0 : 5);
    s.Version = scores::scoreVersion;
    const std::string replay = s.Name + " " + std::to_string(s.Points);
    if (!scores::AddToLocalList(list, s, {replay.begin(), replay.end()}).ok()) failed++;
  }
  return failed == 0 ? 0 : 1;
}

pid_t StartSharedListGame(const std::string& folder, const std::string& name) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back(std::string(kSharedFolder) + "=" + folder);
  env.push_back(std::string(kSharedGame) + "=" + name);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + kSharedTest;
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t out;
  posix_spawn_file_actions_init(&out);
  const std::string log = folder + "/" + name + ".log";
  posix_spawn_file_actions_addopen(&out, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  posix_spawn_file_actions_adddup2(&out, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), &out, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&out);
  return pid;
}

TEST(SharedLocalList, TwoGamesAddingAtOnceKeepEachEntrysOwnReplay) {
  if (const char* folder = std::getenv(kSharedFolder)) {
    const int status = PlaySharedListGame(folder, std::getenv(kSharedGame));
    std::fflush(nullptr);
    _exit(status);
  }
  // A few rounds on a fresh list each, since two processes meet at the wrong moment only now
  // and then; the first round that shows a fault ends the test.
  for (int round = 0; round < kRounds && !HasFailure(); round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = testsupport::MakeTempDir("quelar-shared-list");
    const std::string list = folder + "/quelar/toplist.db";
    pid_t games[] = {StartSharedListGame(folder, "A"), StartSharedListGame(folder, "B")};
    ASSERT_GT(games[0], 0);
    ASSERT_GT(games[1], 0);
    // Both add at once: each waits until the other has started.
    ASSERT_TRUE(AppearsSoon(folder + "/ready-A") && AppearsSoon(folder + "/ready-B"));
    std::ofstream(folder + "/go").flush();
    for (const char* name : {"A", "B"}) {
      EXPECT_EQ(testsupport::WaitForExit(games[*name - 'A'], std::chrono::seconds(60)), 0)
          << "game " << name << " kept every score:\n"
          << ReadFile(folder + "/" + name + ".log");
    }

    auto read = scores::ReadLocalList(list);
    ASSERT_TRUE(read.outcome.ok());
    ASSERT_EQ(read.list->size(), 2u * kAddsEach);
    std::set<std::string> expected;
    for (const auto& e : *read.list) {
      const std::string path = scores::LocalReplayPath(list, e.Id);
      EXPECT_EQ(ReadFile(path), e.Name + " " + std::to_string(e.Points)) << "the replay of entry " << e.Id;
      expected.insert(path);
    }
    std::set<std::string> found;
    for (const auto& f : fs::directory_iterator(fs::path(list).parent_path() / "replays")) found.insert(f.path());
    EXPECT_EQ(found, expected) << "the replays are the entries', no more and no fewer";
    // A round that failed leaves its folder to be looked at.
    if (!HasFailure()) fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace quelar
