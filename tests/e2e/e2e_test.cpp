// The real binaries under Xvfb: quelar-scored on loopback over HTTPS with a CA made by the test,
// and quelar driven with xdotool, seen through screenshots and heard through ALSA's file plugin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scores/localscores.h"
#include "scores/scoreboard.h"
#include "sim/damage.h"
#include "support/e2e_support.h"
#include "support/online_support.h"
#include "support/x11_support.h"

namespace quelar {
namespace {

using namespace std::chrono_literals;
using testsupport::Shell;
using testsupport::WaitFor;

// The root window as RGB bytes.
struct Shot {
  // Both stay 0 until Screenshot has read the display's size, so polling code can test w > 0
  // before it looks at colours.
  int w = 0, h = 0;
  std::string rgb;
  // The colour at a point of the game's 1100 x 700 logical screen, through the letterbox.
  const unsigned char* At(double lx, double ly) const {
    // The smaller ratio fits the whole logical screen and the rest is split into two equal bars.
    // On a 1280 x 800 root s is 800 / 700 = 1.143 and the side bars are 11.4 pixels wide, so
    // logical (250, 350) lands on pixel (297, 400). The index is not checked: rgb must hold a full
    // picture and the point must lie on the logical screen.
    double s = std::min(w / 1100.0, h / 700.0);
    int x = static_cast<int>((w - 1100 * s) / 2 + lx * s);
    int y = static_cast<int>((h - 700 * s) / 2 + ly * s);
    return reinterpret_cast<const unsigned char*>(&rgb[(static_cast<size_t>(y) * w + x) * 3]);
  }
  // How many pixels of a logical rectangle are close to a colour.
  int Count(int x0, int y0, int x1, int y1, int r, int g, int b) const {
    // One sample is taken per logical unit, not per screen pixel, so the thresholds used by the
    // tests do not depend on the display's size. x1 and y1 are exclusive. Each channel may be off
    // by up to 39: for 128, 0, 0 a red of 89 to 167 passes.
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
  // When xdpyinfo prints nothing, w stays 0 and rgb empty, which a polling test takes as "not
  // there yet".
  if (sscanf(geo.c_str(), "%dx%d", &s.w, &s.h) != 2) return s;
  s.rgb = Shell("import -window root -depth 8 rgb:-");
  // This is a second capture, so on a moving screen the PNG can differ slightly from the bytes in
  // rgb.
  if (!savePng.empty()) Shell("import -window root " + savePng);
  return s;
}

// No window is named, so xdotool sends the keys to whatever has the input focus. The call returns
// only when xdotool is done, its delays included.
void Key(const std::string& keys) { Shell("xdotool key --delay 120 " + keys); }

// Gives each test its own score server and a valid login token. The server's PKI directory doubles
// as the scratch directory for homes, logs and screenshots. A test stores its child in game and
// sets it back to -1 once it has reaped it, so that TearDown kills only a game that is still
// running.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs; it finds game at -1
    // and does nothing.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    server = std::make_unique<testsupport::RealScoreServer>();
    ASSERT_FALSE(server->BaseURL().empty());
    dir = server->PKI().dir;
    auto login = scores::Login(server->Settings());
    ASSERT_TRUE(login.outcome.ok()) << server->Log();
    token = login.token;
  }
  void TearDown() override {
    // The guard matters: kill with a pid of -1 would signal every process the user is allowed to
    // signal.
    if (game > 0) {
      kill(game, SIGKILL);
      waitpid(game, nullptr, 0);
    }
  }
  std::unique_ptr<testsupport::RealScoreServer> server;
  std::string dir;
  std::string token;
  pid_t game = -1;
};

TEST_F(EndToEnd, TitleShowsTheOnlineListMusicPlaysSpaceStartsAGameAndControlXQuits) {
  scores::score s;
  s.Duration = 61'500'000'000;
  s.Hit = 4;
  s.Points = 6150 + 40;
  s.Name = "ACE";
  s.Version = scores::scoreVersion;
  // The score is on the server before the game starts, so the title's list can hold it from its
  // first request.
  ASSERT_TRUE(scores::Submit(server->Settings(), token, s, scores::NewIdempotencyKey()).ok());

  std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  std::string sound = dir + "/sound.raw";
  // The sink must be set up under home before the game starts with HOME pointing there.
  testsupport::WriteSoundSink(home, sound);
  using testsupport::RealScoreServer;
  game = testsupport::Spawn(
      {std::string(QUELAR_BIN_DIR) + "/quelar"},
      {"HOME=" + home, "QUELAR_SCORE_URL=" + server->BaseURL(),
       std::string("QUELAR_SCORE_USERNAME=") + RealScoreServer::kUser,
       std::string("QUELAR_SCORE_PASSWORD=") + RealScoreServer::kPassword, "QUELAR_SCORE_CA=" + server->PKI().caCert},
      dir + "/game.log");
  ASSERT_TRUE(WaitFor([] { return !Shell("xdotool search --name '^Quelar$'").empty(); }, 20s))
      << Shell("cat " + dir + "/game.log");
  Shell("xdotool mousemove 640 400");

  // The list line "1 - ACE ... 6190" in white at x 250, baseline 350.
  Shot title;
  ASSERT_TRUE(WaitFor(
      [&] {
        title = Screenshot("");
        // The rectangle is 37 characters of 20 units, 740 x 20 = 14800 points, of which more than
        // 200 must be white. The text itself is not read, only its colour and place.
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
        // The area lies just inside the bar: 196 x 8 = 1568 points, of which more than 1000 must
        // match. Green has to be above 215, so a bar still dimmed by the fade does not count.
        return play.Count(22, 21, 218, 29, 0, 255, 0) > 1000;
      },
      10s))
      << "no game screen after Space";
  Screenshot(dir + "/game.png");

  // The title and game music reached ALSA: the file sink holds sound, not silence.
  WaitFor([&] { return testsupport::MeasureSound(sound).samples > 48000u * 2u; }, 20s);
  // The wait's own result is ignored; measuring again here lets the assertions below tell too
  // little sound from silence. The limit counts both channels: 48000 x 2 = 96000 samples for one
  // second.
  testsupport::SoundLevel level = testsupport::MeasureSound(sound);
  ASSERT_GT(level.samples, 48000u * 2u) << "less than a second of sound was written";
  EXPECT_GT(level.mean, 100) << "the sound sink holds silence";

  Key("ctrl+x");
  int status = -1;
  // With WNOHANG waitpid returns 0 while the game runs, so it can be polled. The call that returns
  // the pid also reaps the child and fills status.
  ASSERT_TRUE(WaitFor([&] { return waitpid(game, &status, WNOHANG) == game; }, 10s));
  // Cleared before the next assertion, which can leave the test: the pid is already reaped and
  // TearDown must not signal it.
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
        // The search can print several ids, one per line; the first is kept because std::stoul
        // below needs a single number.
        id = Shell("xdotool search --name '^Quelar$' | head -n 1");
        return !id.empty();
      },
      20s))
      << Shell("cat " + dir + "/game-close.log");
  // The loop runs before the window is closed: the title is on the screen.
  ASSERT_TRUE(WaitFor(
      [] {
        Shot s = Screenshot("");
        return s.w > 0 && s.Count(230, 221, 870, 253, 128, 0, 0) > 500;
      },
      20s))
      << "no title; " << Shell("cat " + dir + "/game-close.log");
  ASSERT_TRUE(testsupport::CloseWindow(std::stoul(id)));
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(game, &status, WNOHANG) == game; }, 10s))
      << "the game did not end when its window was closed";
  game = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The game against score servers that say nothing: one that holds its answers, one that never
// completes the TLS handshake; and, for comparison, with no server at all. The title must be
// drawn at once and keep moving, and Q must end the game at once, whatever the server does. The
// times are printed for the record.
enum class Server { HoldsItsAnswers, NeverCompletesTLS, None };

class TitleAndQuit : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    pki = testsupport::MakeTestPKI();
    dir = pki.dir;
  }
  void TearDown() override {
    if (game > 0) {
      kill(game, SIGKILL);
      waitpid(game, nullptr, 0);
    }
    // Handlers still holding a request leave their loop within about 10 ms of this, instead of
    // after 30 s. The servers are then destroyed here, while release and held still exist: both
    // are declared after scripted, so the destructor would end them first.
    release = true;
    scripted.reset();
    silent.reset();
  }
  testsupport::TestPKI pki;
  std::string dir;
  std::unique_ptr<testsupport::ScriptedServer> scripted;
  std::unique_ptr<testsupport::SilentServer> silent;
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  pid_t game = -1;
};

TEST_P(TitleAndQuit, TheTitleIsDrawnAtOnceKeepsMovingAndQQuitsAtOnce) {
  const Server kind = GetParam();
  const char* name = kind == Server::HoldsItsAnswers     ? "slow server"
                     : kind == Server::NeverCompletesTLS ? "silent server"
                                                         : "no server";
  // Stays empty for Server::None, which runs the game without a server.
  std::string url;
  if (kind == Server::HoldsItsAnswers) {
    scripted = std::make_unique<testsupport::ScriptedServer>(pki);
    auto hold = [this](const httplib::Request&, httplib::Response& r) {
      // Counted before the wait, so the test can see that a request is being held right now. The
      // loop ends by itself after 3000 x 10 ms = 30 s.
      held++;
      for (int i = 0; i < 3000 && !release; i++) std::this_thread::sleep_for(10ms);
      r.status = 503;
    };
    scripted->OnPost("/login", hold);
    scripted->OnGet("/score/alpha2", hold);
    scripted->Start();
    url = scripted->BaseURL();
  } else if (kind == Server::NeverCompletesTLS) {
    silent = std::make_unique<testsupport::SilentServer>();
    url = silent->BaseURL();
  }
  std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type null }\n";

  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const auto start = Clock::now();
  game = testsupport::Spawn(
      {std::string(QUELAR_BIN_DIR) + "/quelar"},
      {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "QUELAR_SCORE_URL=" + url, "QUELAR_SCORE_USERNAME=player0001",
       "QUELAR_SCORE_PASSWORD=pw", "QUELAR_SCORE_CA=" + pki.caCert},
      dir + "/game.log");
  ASSERT_TRUE(WaitFor([] { return !Shell("xdotool search --name '^Quelar$'").empty(); }, 20s))
      << Shell("cat " + dir + "/game.log");
  const double windowMs = ms(Clock::now() - start);
  Shot title;
  auto titleShown = [&] {
    title = Screenshot("");
    return title.w > 0 && title.Count(230, 221, 870, 253, 128, 0, 0) > 500;
  };
  ASSERT_TRUE(WaitFor(titleShown, 20s)) << "no title; " << Shell("cat " + dir + "/game.log");
  const double titleMs = ms(Clock::now() - start);
  Screenshot(dir + "/title-silent.png");

  if (kind == Server::HoldsItsAnswers) {
    // The checks on movement and on Q mean something only once a request is hanging, so the test
    // waits for that first.
    WaitFor([&] { return held > 0; }, 20s);
    EXPECT_GT(held, 0) << "the game never reached the server";
  } else if (kind == Server::NeverCompletesTLS) {
    WaitFor([&] { return silent->Waiting() > 0; }, 20s);
    EXPECT_GT(silent->Waiting(), 0) << "the game never reached the server";
  }
  // The star field drifts on every tick: with the server holding the game's request, the picture
  // still moves on.
  const Shot held_up = Screenshot("");
  int moved = 0;
  WaitFor(
      [&] {
        Shot later = Screenshot("");
        // Reset on each try, while the comparison stays with the same first picture, so slow drift
        // can build up to the limit. Bytes are counted, not pixels: one changed pixel adds up to
        // 3.
        moved = 0;
        for (size_t i = 0; i < std::min(held_up.rgb.size(), later.rgb.size()); i++) {
          moved += held_up.rgb[i] != later.rgb[i];
        }
        return moved > 1000;
      },
      20s);
  EXPECT_GT(moved, 1000) << "the title stood still while the server said nothing";

  const auto beforeKey = Clock::now();
  Key("q");
  const auto afterKey = Clock::now();
  // If the game never ends, status keeps -1, for which WIFEXITED is false, so the assertion below
  // fails and TearDown still has the pid to kill. Polling every millisecond keeps the measured
  // time fine-grained.
  int status = -1;
  for (int i = 0; i < 10000 && waitpid(game, &status, WNOHANG) != game; i++) {
    std::this_thread::sleep_for(1ms);
  }
  const auto ended = Clock::now();
  ASSERT_TRUE(WIFEXITED(status)) << "the game did not end on Q";
  game = -1;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Measured from the return of xdotool, so its start-up and key delay are left out; the printed
  // line also gives the time with them included.
  const double quitMs = ms(ended - afterKey);
  std::printf(
      "%s: window found %.0f ms and title seen %.0f ms after start; Q to exit %.0f ms "
      "after xdotool returned (%.0f ms after it was started)\n",
      name, windowMs, titleMs, quitMs, ms(ended - beforeKey));
  RecordProperty("title_ms", static_cast<int>(titleMs));
  RecordProperty("quit_ms", static_cast<int>(quitMs));
  // Generous bounds for a loaded machine and the sanitizer build; the figures above are the
  // measurement.
  EXPECT_LT(titleMs, 10000);
  EXPECT_LT(quitMs, 2000);
}

INSTANTIATE_TEST_SUITE_P(Servers, TitleAndQuit,
                         ::testing::Values(Server::HoldsItsAnswers, Server::NeverCompletesTLS, Server::None),
                         [](const auto& info) {
                           return info.param == Server::HoldsItsAnswers     ? "HoldsItsAnswers"
                                  : info.param == Server::NeverCompletesTLS ? "NeverCompletesTLS"
                                                                            : "NoServer";
                         });

TEST(LocalListEndToEnd, AScoreStoredByOneProcessIsOnTheTitleOfAnother) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
  std::string dir = testsupport::MakeTempDir("quelar-local-e2e");
  std::string home = dir + "/home", data = dir + "/data";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/.asoundrc") << "pcm.!default { type null }\n";
  scores::score s;
  s.Name = "ACE";
  s.Points = 6190;
  s.Version = scores::scoreVersion;
  // The file lies under the directory that the game gets as XDG_DATA_HOME, and is written before
  // the game starts.
  ASSERT_TRUE(scores::AddToLocalList(data + "/quelar/toplist.db", s).ok());

  pid_t game = testsupport::Spawn({std::string(QUELAR_BIN_DIR) + "/quelar"},
                                  {"HOME=" + home, "XDG_DATA_HOME=" + data, "QUELAR_SCORE_URL="}, dir + "/game.log");
  Shot title;
  // The result is only kept here and asserted after the game has been told to quit and waited for:
  // this test has no fixture to clean up after an early return.
  bool shown = WaitFor(
      [&] {
        title = Screenshot("");
        return title.w > 0 && title.Count(250, 330, 250 + 37 * 20, 350, 255, 255, 255) > 200;
      },
      20s);
  Screenshot(dir + "/title-local.png");
  Key("ctrl+x");
  EXPECT_EQ(testsupport::WaitForExit(game, 10s), 0);
  ASSERT_TRUE(shown) << "no list on the title; " << Shell("cat " + dir + "/game.log");
  // The heading has 16 characters of 20 units, so the area is 320 x 20 points, searched for grey.
  EXPECT_GT(title.Count(250, 295, 250 + 16 * 20, 315, 128, 128, 128), 200) << "ON THIS COMPUTER";
}

}  // namespace
}  // namespace quelar
