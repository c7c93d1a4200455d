// The real game binary under Xvfb with a fresh home: its command line, and the settings it
// remembers from one run to the next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_support.h"
#include "support/online_support.h"
#include "support/x11_support.h"

namespace quelar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::WaitFor;

const std::string kGame = std::string(QUELAR_BIN_DIR) + "/quelar";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

class RealGame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    home = testsupport::MakeTempDir("quelar-home");
    ASSERT_FALSE(home.empty());
    settingsFile = home + "/.config/quelar/settings";
    ASSERT_EQ(Shell("xdpyinfo | awk '/dimensions:/{print $2}'"), "1280x800\n");
  }
  void TearDown() override {
    if (game > 0) testsupport::WaitForExit(game, 0ms);
    fs::remove_all(home);
  }

  // Starts the game on the home, its sound written to sound.raw, and waits for its window.
  unsigned long Start(int run, std::vector<std::string> args = {}) {
    log = home + "/run" + std::to_string(run) + ".log";
    sound = home + "/run" + std::to_string(run) + ".raw";
    testsupport::WriteSoundSink(home, sound);
    args.insert(args.begin(), kGame);
    // An empty XDG_CONFIG_HOME counts as unset: the settings go under the home's .config.
    game = testsupport::Spawn(args, {"HOME=" + home, "XDG_CONFIG_HOME=", "QUELAR_SCORE_URL="}, log);
    unsigned long window = 0;
    EXPECT_TRUE(WaitFor([&] { return (window = testsupport::WindowOfProcess(game)) != 0; }, 20s)) << ReadFile(log);
    return window;
  }
  // Waits until the window has the size.
  bool HasSize(unsigned long window, int w, int h) {
    int ww = 0, wh = 0;
    bool ok = WaitFor([&] { return testsupport::WindowSize(window, &ww, &wh) && ww == w && wh == h; }, 5s);
    EXPECT_TRUE(ok) << "window " << ww << "x" << wh << ", wanted " << w << "x" << h;
    return ok;
  }
  // Whether the game is heard: some music within ten seconds, or, muted, three seconds of
  // output that are all silence. The sink writes silence until the loop's first tick, and
  // longer on a loaded machine, so only the peak can tell.
  bool Heard() {
    testsupport::SoundLevel level;
    WaitFor(
        [&] {
          level = testsupport::MeasureSound(sound);
          return level.peak > 1000 || level.samples > 3u * 2u * 48000u;
        },
        10s);
    EXPECT_GT(level.samples, 0u) << "nothing reached the sound sink";
    return level.peak > 1000;
  }
  void Quit() {
    Shell("xdotool key --delay 120 ctrl+x");
    EXPECT_EQ(testsupport::WaitForExit(game, 10s), 0) << ReadFile(log);
    game = -1;
  }

  std::string home, settingsFile, log, sound;
  pid_t game = -1;
};

// Full screen and mute toggled in one run are how the next run starts; --fullscreen changes one
// run only.
TEST_F(RealGame, ToggledSettingsSurviveARestart) {
  unsigned long window = Start(1);
  ASSERT_TRUE(HasSize(window, 1280, 800)) << "full screen by default";
  EXPECT_TRUE(Heard()) << "sound on by default";
  EXPECT_FALSE(fs::exists(settingsFile));
  Shell("xdotool key --delay 120 ctrl+f m");
  ASSERT_TRUE(HasSize(window, 1100, 700)) << "leaving full screen gives the 1100x700 window";
  Quit();
  EXPECT_EQ(ReadFile(settingsFile),
            "# Quelar's remembered settings, written by the game.\nfullscreen = false\nmute = true\n"
            "music-volume = 100\neffects-volume = 100\n");

  window = Start(2);
  ASSERT_TRUE(HasSize(window, 1100, 700)) << "the window is remembered";
  EXPECT_FALSE(Heard()) << "mute is remembered";
  Quit();
  EXPECT_EQ(Lines(ReadFile(log)).size(), 0u) << ReadFile(log);

  window = Start(3, {"--fullscreen"});
  ASSERT_TRUE(HasSize(window, 1280, 800));
  Quit();
  EXPECT_NE(ReadFile(settingsFile).find("fullscreen = false"), std::string::npos) << "--fullscreen is for one run";
}

// A settings file the game cannot read: the defaults, and one log line that says so.
TEST_F(RealGame, GarbageSettingsGiveTheDefaultsAndOneLogLine) {
  fs::create_directories(home + "/.config/quelar");
  std::ofstream(settingsFile, std::ios::binary) << "\x7f"
                                                   "ELF\x02\x01\x01 mute = true\n";
  unsigned long window = Start(1);
  ASSERT_TRUE(HasSize(window, 1280, 800));
  EXPECT_TRUE(Heard());
  Quit();
  auto lines = Lines(ReadFile(log));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(log);
  EXPECT_NE(lines[0].find("settings: " + settingsFile + ": line 1:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("using the defaults"), std::string::npos) << lines[0];
}

// The command line answers before anything starts: without a display, a window would fail.
TEST(CommandLine, AnswersWithoutADisplay) {
  struct Case {
    std::string args;
    int status;
    std::string out;  // a prefix of standard output
    std::string err;  // standard error, whole
  } cases[] = {
      {"--version", 0, "quelar 0.", ""},
      {"--help", 0, "Usage: quelar [--fullscreen | --windowed]\n", ""},
      {"--windowed --fast", 2, "", "quelar: unknown option '--fast' (see quelar --help)\n"},
  };
  std::string dir = testsupport::MakeTempDir("quelar-cli");
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    std::string cmd =
        "cd " + dir + " && env -u DISPLAY HOME=" + dir + " " + kGame + " " + c.args + " >out 2>err; echo $?";
    EXPECT_EQ(Shell(cmd), std::to_string(c.status) + "\n") << c.args;
    EXPECT_TRUE(ReadFile(dir + "/out").starts_with(c.out)) << c.args << ": " << ReadFile(dir + "/out");
    EXPECT_EQ(ReadFile(dir + "/err"), c.err) << c.args;
  }
  EXPECT_FALSE(fs::exists(dir + "/.config")) << "nothing is written";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quelar
