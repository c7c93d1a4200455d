// The real binaries under Xvfb: quelar-scored on loopback over HTTPS with a CA made by the test,
// and quelar driven with xdotool, seen through screenshots and heard through ALSA's file plugin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "component/damage.h"
#include "support/online_support.h"
#include "support/e2e_support.h"
#include "support/x11_support.h"
#include "scene/scoreclient.h"


namespace quelar {
namespace {

using namespace std::chrono_literals;
using testsupport::Shell;
using testsupport::WaitFor;

// The root window as RGB bytes.
struct Shot {
  int w = 0, h = 0;
  std::string rgb;
  // The colour at a point of the game's 1100 x 700 logical screen, through the letterbox.
  const unsigned char* At(double lx, double ly) const {
    double s = std::min(w / 1100.0, h / 700.0);
    int x = static_cast<int>((w - 1100 * s) / 2 + lx * s);
    int y = static_cast<int>((h - 700 * s) / 2 + ly * s);
    return reinterpret_cast<const unsigned char*>(&rgb[(static_cast<size_t>(y) * w + x) * 3]);
  }
  // How many pixels of a logical rectangle are close to a colour.
  int Count(int x0, int y0, int x1, int y1, int r, int g, int b) const {
    int n = 0;
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        const unsigned char* p = At(x, y);
        n += std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
      }
    }
    return n;
  }
};

Shot Screenshot(const std::string& savePng) {
  Shot s;
  std::string geo = Shell("xdpyinfo | awk '/dimensions:/{print $2}'");
  if (sscanf(geo.c_str(), "%dx%d", &s.w, &s.h) != 2) return s;
  s.rgb = Shell("import -window root -depth 8 rgb:-");
  if (!savePng.empty()) Shell("import -window root " + savePng);
  return s;
}

void Key(const std::string& keys) { Shell("xdotool key --delay 120 " + keys); }

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    server = std::make_unique<testsupport::RealScoreServer>();
    ASSERT_FALSE(server->BaseURL().empty());
    dir = server->PKI().dir;
    ASSERT_FALSE(scene::loginUpdate()) << server->Log();
  }
  void TearDown() override {
    if (game > 0) {
      kill(game, SIGKILL);
      waitpid(game, nullptr, 0);
    }
  }
  std::unique_ptr<testsupport::RealScoreServer> server;
  std::string dir;
  pid_t game = -1;
};

TEST_F(EndToEnd, TitleShowsTheOnlineListMusicPlaysSpaceStartsAGameAndControlXQuits) {
  component::Score s;
  s.Duration = 61'500'000'000;
  s.Hit = 4;
  s.Points = 6150 + 40;
  ASSERT_FALSE(scene::post(s, "ACE"));

  std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  std::string sound = dir + "/sound.raw";
  testsupport::WriteSoundSink(home, sound);
  using testsupport::RealScoreServer;
  game = testsupport::Spawn({std::string(QUELAR_BIN_DIR) + "/quelar"},
               {"HOME=" + home, "QUELAR_SCORE_URL=" + server->BaseURL(),
                std::string("QUELAR_SCORE_USERNAME=") + RealScoreServer::kUser,
                std::string("QUELAR_SCORE_PASSWORD=") + RealScoreServer::kPassword,
                "QUELAR_SCORE_CA=" + server->PKI().caCert},
               dir + "/game.log");
  ASSERT_TRUE(WaitFor([] { return !Shell("xdotool search --name '^Quelar$'").empty(); }, 20s))
      << Shell("cat " + dir + "/game.log");
  Shell("xdotool mousemove 640 400");

  // The list line "1 - ACE ... 6190" in white at x 250, baseline 350.
  Shot title;
  ASSERT_TRUE(WaitFor(
      [&] {
        title = Screenshot("");
        return title.w > 0 && title.Count(250, 330, 250 + 37 * 20, 350, 255, 255, 255) > 200;
      },
      15s))
      << "no top list on the title screen; " << Shell("cat " + dir + "/game.log");
  Screenshot(dir + "/title.png");
  EXPECT_GT(title.Count(230, 221, 870, 253, 128, 0, 0), 500) << "PRESS SPACE TO START";

  Key("space");
  Shot play;
  // The life bar: green from x 20 to 220 between y 20 and 30, once the fade is over.
  ASSERT_TRUE(WaitFor(
      [&] {
        play = Screenshot("");
        return play.Count(22, 21, 218, 29, 0, 255, 0) > 1000;
      },
      10s))
      << "no game screen after Space";
  Screenshot(dir + "/game.png");

  // The title and game music reached ALSA: the file sink holds sound, not silence.
  std::this_thread::sleep_for(1s);
  testsupport::SoundLevel level = testsupport::MeasureSound(sound);
  ASSERT_GT(level.samples, 48000u * 2u) << "less than a second of sound was written";
  EXPECT_GT(level.mean, 100) << "the sound sink holds silence";

  Key("ctrl+x");
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(game, &status, WNOHANG) == game; }, 10s));
  game = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(EndToEnd, ClosingTheWindowEndsTheGameWithStatusZero) {
  std::string home = dir + "/home-close";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type null }\n";
  game = testsupport::Spawn({std::string(QUELAR_BIN_DIR) + "/quelar"}, {"HOME=" + home, "QUELAR_SCORE_URL="},
               dir + "/game-close.log");
  std::string id;
  ASSERT_TRUE(WaitFor(
      [&] {
        id = Shell("xdotool search --name '^Quelar$' | head -n 1");
        return !id.empty();
      },
      20s))
      << Shell("cat " + dir + "/game-close.log");
  std::this_thread::sleep_for(500ms);  // let the loop run a few frames first
  ASSERT_TRUE(testsupport::CloseWindow(std::stoul(id)));
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(game, &status, WNOHANG) == game; }, 10s))
      << "the game did not end when its window was closed";
  game = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quelar
