// The remembered settings file and the command line, and the game object writing its toggles.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(SettingsText, ReadsWhatItWritesAndPassesOverOtherNames) {
  for (Settings s : {Settings{true, false}, Settings{false, true}, Settings{false, false},
                     Settings{true, false, "secret-service"}, Settings{false, true, "file"}}) {
    auto back = Parse(Format(s));
    ASSERT_FALSE(back.err) << back.err.Message();
    EXPECT_EQ(back.value, s);
  }
  auto s = Parse("\n# comment\n  mute=true \r\nvolume = 0.5\nfullscreen\t=\tfalse");
  ASSERT_FALSE(s.err) << s.err.Message();
  EXPECT_EQ(s.value, (Settings{false, true}));
  EXPECT_EQ(Parse("").value, Settings()) << "an empty file is the defaults";
}

TEST(SettingsText, AnythingElseIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"fullscreen = yes\n", "line 1: fullscreen must be true or false"},
      {"mute = false\nmute\n", "line 2: not a \"name = value\" line"},
      {"= true\n", "line 1: not a setting's name"},
      {"Full Screen = true\n", "line 1: not a setting's name"},
      {"mute = TRUE\n", "line 1: mute must be true or false"},
      {"token-store = keyring\n", "line 1: token-store must be none, secret-service or file"},
      {"\x89PNG\r\n\x1a\n\0\0", "line 1: not a \"name = value\" line"},
  };
  for (const Case& c : cases) {
    auto s = Parse(c.text);
    EXPECT_TRUE(s.err) << c.text;
    EXPECT_EQ(s.err.Message(), c.why);
    EXPECT_EQ(s.value, Settings()) << "a refused file gives the defaults";
  }
}

TEST_F(SettingsFile, MissingIsTheDefaultsWithoutAWord) {
  auto s = Load(dir + "/none/settings");
  EXPECT_FALSE(s.err);
  EXPECT_EQ(s.value, (Settings{true, false}));
}

TEST_F(SettingsFile, UnreadableIsTheDefaultsWithOneReason) {
  std::string garbage = Write("garbage", std::string("\x01\x02garbage\nmute = true\n"));
  std::string huge = Write("huge", "# " + std::string(5000, 'x') + "\nmute = true\n");
  fs::create_directories(dir + "/folder");
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {garbage, huge, dir + "/folder", fifo}) {
    auto s = Load(path);
    ASSERT_TRUE(s.err) << path;
    EXPECT_EQ(s.value, Settings()) << path;
    EXPECT_TRUE(s.err.Message().starts_with("settings: " + path + ": ")) << s.err.Message();
    EXPECT_EQ(s.err.Message().find('\n'), std::string::npos);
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
      {{"--windowed", "--bogus"}, Then::Fail, std::nullopt,
       "quelar: unknown option '--bogus' (see quelar --help)"},
      {{"save.dat"}, Then::Fail, std::nullopt,
       "quelar: unexpected argument 'save.dat' (see quelar --help)"},
      {{"--\x1b[2J"}, Then::Fail, std::nullopt, "quelar: unknown option '--?[2J' (see quelar --help)"},
      {{"--Windowed"}, Then::Fail, std::nullopt,
       "quelar: unknown option '--Windowed' (see quelar --help)"},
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
  game->RememberSettings(path, {fullscreen, muted},
                         [&](const std::string& p, const Settings& s) {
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
          game->RememberSettings(path, {platform::IsFullscreen(), false},
                                 [](const std::string& p, const Settings& s) {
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
    auto saved = Load(path);
    EXPECT_FALSE(saved.err) << saved.err.Message();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(saved.value.Mute);
  }
  fs::remove_all(tmp);
  unsetenv(dirVariable);
}

}  // namespace
}  // namespace quelar::settings
