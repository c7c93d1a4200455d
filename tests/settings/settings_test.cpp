// The remembered settings file and the command line, and the game object writing its toggles.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "audio/audio.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "settings/commandline.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"

namespace quelar::settings {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("quelar-settings");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  }
  std::string dir;
};

Settings Changed() {
  Settings s;
  s.Fullscreen = false;
  s.Mute = true;
  s.MusicVolume = 70;
  s.EffectsVolume = 0;
  s.FinishedGames = 4;
  s.Keys[4] = "KeyF Semicolon";
  s.TokenStore = "secret-service";
  s.ScoreServer = "https://scores.example.org:8443/api/v1";
  s.ScoreCA = "/home/vega/my ca.pem";
  s.ScoreAccount = "vega";
  s.TokenDate = "2026-12-01";
  s.Kept = {"# the player's own note", "volume = 0.5"};
  return s;
}

TEST(SettingsText, ReadsWhatItWrites) {
  for (const Settings& s : {Settings(), Settings{false, true}, Changed()}) {
    Loaded back = Parse(Format(s));
    EXPECT_TRUE(back.problems.empty()) << back.problems.front().Message();
    EXPECT_EQ(back.value, s) << Format(s);
  }
  Loaded s = Parse("\n  mute=true \r\nmusic-volume=40\nfullscreen\t=\tfalse\nkey-pause = Pause");
  EXPECT_TRUE(s.problems.empty());
  Settings want{false, true};
  want.MusicVolume = 40;
  want.Keys[6] = "Pause";
  EXPECT_EQ(s.value, want);
  EXPECT_EQ(Parse("").value, Settings()) << "an empty file is the defaults";
}

// A newer version's lines, the player's comments and lines of no known shape go back into the file
// as they were, after the game's own; a bad value of a known setting is not kept, as its default
// takes its place.
TEST(SettingsText, LinesOfOtherVersionsSurviveASave) {
  const std::string newer =
      "# Quelar's remembered settings, written by the game.\n"
      "fullscreen = false\n"
      "# mine: keep the music low\n"
      "music-volume = 20\n"
      "aim-assist = strong\n"
      "key-dash = ShiftLeft\n"
      "mute = loud\n"
      "a line of no shape\n";
  Loaded read = Parse(newer);
  ASSERT_EQ(read.problems.size(), 1u);
  std::string written = Format(read.value);
  EXPECT_EQ(written,
            "# Quelar's remembered settings, written by the game.\n"
            "fullscreen = false\nmute = false\nmusic-volume = 20\neffects-volume = 100\n"
            "# mine: keep the music low\naim-assist = strong\nkey-dash = ShiftLeft\n"
            "a line of no shape\n");
  EXPECT_EQ(Parse(written).value, read.value) << "a second save changes nothing";
}

// Each bad line costs its own setting, with one problem naming the line; the rest of the file
// counts.
TEST(SettingsText, ABadLineGivesThatSettingItsDefault) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"fullscreen = yes", "line 2: fullscreen must be true or false; using the default fullscreen"},
      {"mute = TRUE", "line 2: mute must be true or false; using the default mute"},
      {"music-volume = 101",
       "line 2: music-volume must be a whole number from 0 to 100; using the default music-volume"},
      {"effects-volume = -5",
       "line 2: effects-volume must be a whole number from 0 to 100; using the default "
       "effects-volume"},
      {"music-volume = 7.5",
       "line 2: music-volume must be a whole number from 0 to 100; using the default music-volume"},
      {"key-fire = KeyF KeyG KeyH", "line 2: key-fire must name one or two keys; using the default key-fire keys"},
      {"key-fire = Key-F", "line 2: key-fire must name one or two keys; using the default key-fire keys"},
      {"key-fire =", "line 2: key-fire must name one or two keys; using the default key-fire keys"},
      {"token-store = keyring",
       "line 2: token-store must be none, secret-service or file; using the default token-store"},
      {"score-server = http://scores.example.org",
       "line 2: score-server must be none or an https:// address; using the default score-server"},
      {"score-server = https://a b",
       "line 2: score-server must be none or an https:// address; using the default score-server"},
      {"score-account = two words",
       "line 2: score-account must be a name without spaces; using the default score-account"},
      {"token-date = 2026-13-01", "line 2: token-date must be a date as 2026-01-31; using the default token-date"},
  };
  for (const Case& c : cases) {
    Loaded s = Parse(std::string("effects-volume = 30\n") + c.line + "\nmute = true\nfullscreen = false\n");
    ASSERT_EQ(s.problems.size(), 1u) << c.line;
    EXPECT_EQ(s.problems[0].Message(), c.why);
    Settings want{false, true};
    want.EffectsVolume = 30;
    // The bad line's own setting is at its default unless a later good line set it.
    if (std::string(c.line).starts_with("effects-volume")) want.EffectsVolume = 100;
    EXPECT_EQ(s.value, want) << c.line;
  }
  // Binary data was never a settings file: none of it counts, and none of it is kept.
  Loaded binary = Parse("mute = true\n\x89PNG\r\n\x1a\n\0\0");
  ASSERT_EQ(binary.problems.size(), 1u);
  EXPECT_EQ(binary.problems[0].Message(), "line 3: not text; using the defaults");
  EXPECT_EQ(binary.value, Settings());
}

TEST_F(SettingsFile, MissingIsTheDefaultsWithoutAWord) {
  Loaded s = Load(dir + "/none/settings");
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(s.value, (Settings{true, false}));
}

TEST_F(SettingsFile, UnreadableIsTheDefaultsWithOneReason) {
  std::string garbage = Write("garbage", std::string("\x01\x02garbage\nmute = true\n"));
  std::string huge = Write("huge", "# " + std::string(70000, 'x') + "\nmute = true\n");
  fs::create_directories(dir + "/folder");
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {garbage, huge, dir + "/folder", fifo}) {
    Loaded s = Load(path);
    ASSERT_EQ(s.problems.size(), 1u) << path;
    EXPECT_EQ(s.value, Settings()) << path;
    const std::string& why = s.problems[0].Message();
    EXPECT_TRUE(why.starts_with("settings: " + path + ": ")) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

TEST_F(SettingsFile, SaveMakesTheFolderAndReplacesTheFileWhole) {
  std::string path = dir + "/config/quelar/settings";
  ASSERT_FALSE(Save(path, {false, true}));
  struct stat st {};
  ASSERT_EQ(stat((dir + "/config/quelar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Load(path).value, (Settings{false, true}));

  // Saving again replaces the file by rename: a reader holding the old one keeps it whole.
  std::ifstream old(path);
  ASSERT_FALSE(Save(path, {true, false}));
  std::stringstream oldText;
  oldText << old.rdbuf();
  EXPECT_EQ(oldText.str(), Format({false, true}));
  EXPECT_EQ(Load(path).value, (Settings{true, false}));
  int files = 0;
  for (auto& e : fs::directory_iterator(dir + "/config/quelar")) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left behind";

  // A folder in the way is an error, not a crash, and nothing is written.
  fs::create_directories(dir + "/blocked");
  Write("blocked/quelar", "a file where the folder should be");
  EXPECT_TRUE(Save(dir + "/blocked/quelar/settings", {}));
}

TEST(SettingsPath, FollowsXDGConfigHomeThenHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";

  setenv("HOME", "/home/pilot", 1);
  struct Case {
    const char* xdg;  // null: unset
    const char* want;
  } cases[] = {
      {"/cfg", "/cfg/quelar/settings"},
      {nullptr, "/home/pilot/.config/quelar/settings"},
      {"", "/home/pilot/.config/quelar/settings"},
      {"relative/cfg", "/home/pilot/.config/quelar/settings"},
  };
  for (const Case& c : cases) {
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(Path(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }

  oldXdg ? setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  oldHome ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
}

TEST(CommandLineParse, OptionsHelpVersionAndMistakes) {
  using Then = CommandLine::Then;
  struct Case {
    std::vector<const char*> args;
    Then then;
    std::optional<bool> fullscreen;
    std::string problem;
  } cases[] = {
      {{}, Then::Play, std::nullopt, ""},
      {{"--windowed"}, Then::Play, false, ""},
      {{"--fullscreen"}, Then::Play, true, ""},
      {{"--fullscreen", "--windowed"}, Then::Play, false, ""},
      {{"--help"}, Then::ShowHelp, std::nullopt, ""},
      {{"-h", "--bogus"}, Then::ShowHelp, std::nullopt, ""},
      {{"--version"}, Then::ShowVersion, std::nullopt, ""},
      {{"--windowed", "--bogus"}, Then::Fail, std::nullopt, "quelar: unknown option '--bogus' (see quelar --help)"},
      {{"save.dat"}, Then::Fail, std::nullopt, "quelar: unexpected argument 'save.dat' (see quelar --help)"},
      {{"--\x1b[2J"}, Then::Fail, std::nullopt, "quelar: unknown option '--?[2J' (see quelar --help)"},
      {{"--Windowed"}, Then::Fail, std::nullopt, "quelar: unknown option '--Windowed' (see quelar --help)"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"quelar"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    CommandLine got = ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    SCOPED_TRACE(argv.size() > 2 ? argv[1] : "(none)");
    EXPECT_EQ(got.then, c.then);
    if (c.then == Then::Play) {
      EXPECT_EQ(got.Fullscreen, c.fullscreen);
    }
    EXPECT_EQ(got.Problem, c.problem);
  }
  EXPECT_TRUE(VersionText().starts_with("quelar ")) << VersionText();
  EXPECT_NE(HelpText().find("--windowed"), std::string::npos);
}

// --trace and --fields ask --verify for the game's trace and its fields over some ticks; they go
// with --verify only, and a range runs forward from tick 1.
TEST(CommandLineParse, VerifyTakesATraceAndTheTicksOfItsFields) {
  using Then = CommandLine::Then;
  const std::string fieldsProblem =
      "quelar: --fields needs a tick or two, FROM or FROM:TO, counted from 1 (see quelar --help)";
  const std::string withVerify = "quelar: --trace and --fields go with --verify FILE (see quelar --help)";
  struct Case {
    std::vector<const char*> args;
    Then then;
    bool trace;
    uint32_t from, to;
    std::string problem;
  } cases[] = {
      {{"--verify", "a.qrp"}, Then::Verify, false, 0, 0, ""},
      {{"--verify", "a.qrp", "--trace"}, Then::Verify, true, 0, 0, ""},
      {{"--trace", "--verify", "a.qrp", "--fields", "583"}, Then::Verify, true, 583, 583, ""},
      {{"--verify", "a.qrp", "--fields", "541:600"}, Then::Verify, false, 541, 600, ""},
      {{"--verify", "a.qrp", "--fields", "600:541"}, Then::Fail, false, 0, 0, fieldsProblem},
      {{"--verify", "a.qrp", "--fields", "0"}, Then::Fail, false, 0, 0, fieldsProblem},
      {{"--verify", "a.qrp", "--fields", "1:x"}, Then::Fail, false, 0, 0, fieldsProblem},
      {{"--verify", "a.qrp", "--fields", "4294967296"}, Then::Fail, false, 0, 0, fieldsProblem},
      {{"--verify", "a.qrp", "--fields"}, Then::Fail, false, 0, 0, fieldsProblem},
      {{"--trace"}, Then::Fail, false, 0, 0, withVerify},
      {{"--replay", "a.qrp", "--fields", "5"}, Then::Fail, false, 0, 0, withVerify},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"quelar"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    CommandLine got = ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(got.then, c.then);
    EXPECT_EQ(got.Problem, c.problem);
    if (c.then != Then::Verify) continue;
    EXPECT_EQ(got.ReplayFile, "a.qrp");
    EXPECT_EQ(got.Trace, c.trace);
    EXPECT_EQ(got.FieldsFrom, c.from);
    EXPECT_EQ(got.FieldsTo, c.to);
  }
}

// The game object writes each toggle as it happens, from the remembered settings on.
class RememberedToggles : public testsupport::InProcessGame {};

TEST_F(RememberedToggles, FullScreenAndMuteAreWrittenWhenToggled) {
  namespace kb = platform::scripted_keyboard;
  using platform::Key;
  std::string tmp = testsupport::MakeTempDir("quelar-toggles");
  ASSERT_FALSE(tmp.empty());
  std::string path = tmp + "/quelar/settings";
  StartGame();
  bool fullscreen = platform::IsFullscreen();
  bool muted = audio::IsMuted();
  game->RememberSettings(path, {fullscreen, muted});
  ASSERT_FALSE(driver->Tick());
  EXPECT_FALSE(fs::exists(path)) << "nothing is written until a setting changes";

  kb::Press(Key::ControlLeft);
  kb::Tap(Key::F);
  ASSERT_FALSE(driver->Tick());
  kb::Release(Key::ControlLeft);
  game->FinishSavingSettings();
  EXPECT_EQ(Load(path).value, (Settings{!fullscreen, muted}));
  kb::Tap(Key::M);
  ASSERT_FALSE(driver->Tick(2));
  game->FinishSavingSettings();
  EXPECT_EQ(Load(path).value, (Settings{!fullscreen, !muted}));

  platform::SetFullscreen(fullscreen);
  audio::Mute();
  fs::remove_all(tmp);
}

// A settings file that cannot be written costs the player the setting next time, not this game:
// the failure is one line of the game's log, and the toggle holds.
TEST_F(RememberedToggles, ASaveThatFailsIsOneLogLine) {
  namespace kb = platform::scripted_keyboard;
  using platform::Key;
  StartGame();
  const bool muted = audio::IsMuted();
  std::atomic<int> tried{0};
  game->RememberSettings("/nowhere/quelar/settings", {platform::IsFullscreen(), muted},
                         [&](const std::string&, const Settings&) {
                           tried++;
                           return Error("cannot write the settings: the disk is full");
                         });
  ASSERT_FALSE(driver->Tick());
  ::testing::internal::CaptureStderr();
  kb::Tap(Key::M);
  const Error ticked = driver->Tick(2);
  game->FinishSavingSettings();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ticked) << ticked.Message();
  EXPECT_EQ(tried, 1);
  EXPECT_NE(log.find("cannot write the settings: the disk is full\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(audio::IsMuted(), muted);

  audio::Mute();
}

// The save is written on the settings' own thread: the tick of a toggle returns while the disk is
// still busy with it, and the toggles meanwhile come to one more save, of the latest settings.
TEST_F(RememberedToggles, AToggleDoesNotWaitForTheDisk) {
  namespace kb = platform::scripted_keyboard;
  using platform::Key;
  std::string tmp = testsupport::MakeTempDir("quelar-toggles");
  ASSERT_FALSE(tmp.empty());
  std::string path = tmp + "/quelar/settings";
  StartGame();
  const bool fullscreen = platform::IsFullscreen();
  const bool muted = audio::IsMuted();

  std::promise<void> disk;
  std::shared_future<void> diskFree = disk.get_future().share();
  std::promise<void> entered;
  std::atomic<int> begun{0}, done{0};
  std::thread::id savedOn;
  game->RememberSettings(path, {fullscreen, muted}, [&](const std::string& p, const Settings& s) {
    savedOn = std::this_thread::get_id();
    if (begun++ == 0) entered.set_value();
    // Bounded, so that a save on the game's thread fails the test rather
    // than hang it.
    diskFree.wait_for(std::chrono::seconds(5));
    Error err = Save(p, s);
    done++;
    return err;
  });
  // A tap and a tick without it: taps on two ticks in a row would be one held key.
  auto toggle = [&] {
    kb::Tap(Key::M);
    ASSERT_FALSE(driver->Tick(2));
  };
  ASSERT_FALSE(driver->Tick());
  ASSERT_NO_FATAL_FAILURE(toggle());
  EXPECT_EQ(done, 0) << "the ticks returned while the save was being written";
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_NO_FATAL_FAILURE(toggle());
  ASSERT_NO_FATAL_FAILURE(toggle());
  EXPECT_EQ(done, 0);
  disk.set_value();
  game->FinishSavingSettings();
  EXPECT_NE(savedOn, std::this_thread::get_id());
  EXPECT_EQ(done, 2) << "the two toggles during the first save come to one save";
  EXPECT_EQ(Load(path).value, (Settings{fullscreen, !muted}));

  audio::Mute();
  fs::remove_all(tmp);
}

// A quit right after a toggle, by Control+X or by Q on the title, ends the process only once the
// toggle is in the file, though the disk takes its time.
TEST_F(RememberedToggles, AQuitRightAfterAToggleLeavesItInTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace kb = platform::scripted_keyboard;
  using platform::Key;
  // The child process runs this test again from the start: it must find the parent's folder.
  const char* dirVariable = "QUELAR_TEST_QUIT_SETTINGS_DIR";
  if (!std::getenv(dirVariable)) {
    std::string made = testsupport::MakeTempDir("quelar-quit");
    ASSERT_FALSE(made.empty());
    setenv(dirVariable, made.c_str(), 1);
  }
  const std::string tmp = std::getenv(dirVariable);
  const std::string path = tmp + "/quelar/settings";
  for (bool byQ : {false, true}) {
    SCOPED_TRACE(byQ ? "Q" : "Control+X");
    fs::remove(path);
    EXPECT_EXIT(
        {
          StartGame();
          if (audio::IsMuted()) audio::Mute();
          game->RememberSettings(path, {platform::IsFullscreen(), false}, [](const std::string& p, const Settings& s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Save(p, s);
          });
          (void)driver->Tick();
          kb::Tap(Key::M);
          (void)driver->Tick();
          if (byQ) {
            kb::Tap(Key::Q);
          } else {
            kb::Press(Key::ControlLeft);
            kb::Press(Key::X);
          }
          (void)driver->Tick();
          std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    Loaded saved = Load(path);
    EXPECT_TRUE(saved.problems.empty());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(saved.value.Mute);
  }
  fs::remove_all(tmp);
  unsetenv(dirVariable);
}

}  // namespace
}  // namespace quelar::settings
