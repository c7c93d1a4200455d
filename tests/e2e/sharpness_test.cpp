// The real game full screen on a 1920x1080 display of its own, where the 1100 x 700 logical screen
// is scaled by about 1.54: text must be as sharp as at 1:1 (rasterised at the window's size, not
// a small picture smoothed up), and the title's drifting background must still reach the right
// edge half a minute in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/e2e_support.h"
#include "support/online_support.h"

namespace quelar {
namespace {

using namespace std::chrono_literals;
using testsupport::Shell;
using testsupport::WaitFor;

constexpr int kW = 1920, kH = 1080;

struct RGB {
  int r, g, b;
};

// A screenshot of the display and the letterbox that places the logical screen in it.
struct Frame {
  std::string rgb;
  double scale = std::min(kW / 1100.0, kH / 700.0);
  int ox = static_cast<int>((kW - 1100 * scale) / 2), oy = static_cast<int>((kH - 700 * scale) / 2);

  RGB At(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(static_cast<size_t>(y) * kW + x) * 3]);
    return RGB{p[0], p[1], p[2]};
  }
  int PixelX(double lx) const { return ox + static_cast<int>(lx * scale); }
  int PixelY(double ly) const { return oy + static_cast<int>(ly * scale); }
};

bool Near(RGB p, RGB c, int tol) {
  return std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol;
}

int Distance(RGB a, RGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// p lies between the text colour and q, clearly apart from both: a blend of the two.
bool Between(RGB p, RGB text, RGB q) {
  auto in = [](int v, int a, int b) { return std::min(a, b) - 4 <= v && v <= std::max(a, b) + 4; };
  return in(p.r, text.r, q.r) && in(p.g, text.g, q.g) && in(p.b, text.b, q.b) && Distance(p, q) > 24 &&
         Distance(p, text) > 24;
}

// Edges of text in a logical rectangle: from every text pixel with a non-text neighbour to its
// left or right, the run of pixels outward that are blends of the text colour and what lies
// beyond them. A sharp glyph has none; text smoothed up from the logical size has runs of one or
// two pixels at most of its edges. A star that happens to lie beside a glyph can look like a
// blend too, so a few stray runs are tolerated.
struct Edges {
  int textPixels = 0;
  int edges = 0;
  int blended = 0;       // edges with a run of one pixel or more
  int blendedWider = 0;  // runs wider than one pixel
};

Edges MeasureEdges(const Frame& f, int lx0, int ly0, int lx1, int ly1, RGB text) {
  Edges e;
  for (int y = f.PixelY(ly0); y < f.PixelY(ly1); y++) {
    for (int x = f.PixelX(lx0); x < f.PixelX(lx1); x++) {
      if (!Near(f.At(x, y), text, 6)) continue;
      e.textPixels++;
      for (int d : {1, -1}) {
        if (Near(f.At(x + d, y), text, 6)) continue;
        e.edges++;
        int run = 0;
        while (run < 4) {
          const RGB p = f.At(x + d * (1 + run), y), q = f.At(x + d * (4 + run), y);
          if (Near(p, text, 6) || !Between(p, text, q)) break;
          run++;
        }
        e.blended += run > 0;
        e.blendedWider += run > 1;
      }
    }
  }
  return e;
}

class FullHD : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("quelar-fullhd-");
    // A display of our own at 1920x1080, whatever size the suite's display has.
    for (int n = 150 + getpid() % 400, tries = 0; tries < 20; n++, tries++) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      display = ":" + std::to_string(n);
      xvfb =
          testsupport::Spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                             {}, dir + "/xvfb.log");
      if (WaitFor([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10s)) {
        return;
      }
      kill(xvfb, SIGKILL);
      waitpid(xvfb, nullptr, 0);
      xvfb = -1;
    }
    FAIL() << "no Xvfb display; " << Shell("cat " + dir + "/xvfb.log");
  }
  void TearDown() override {
    for (pid_t* p : {&game, &xvfb}) {
      if (*p > 0) {
        kill(*p, SIGKILL);
        waitpid(*p, nullptr, 0);
      }
    }
    // The screenshots stay for a failure to be looked at.
    if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
  }
  Frame Shot(const std::string& savePng = "") {
    Frame f;
    f.rgb = Shell("DISPLAY=" + display + " import -window root -depth 8 rgb:-");
    if (!savePng.empty()) Shell("DISPLAY=" + display + " import -window root " + savePng);
    return f;
  }
  std::string dir, display;
  pid_t xvfb = -1, game = -1;
};

TEST_F(FullHD, TextIsSharpAndTheTitleBackgroundReachesTheRightEdge) {
  std::ofstream(dir + "/.asoundrc") << "pcm.!default { type null }\n";
  const auto start = std::chrono::steady_clock::now();
  game = testsupport::Spawn(
      {std::string(QUELAR_BIN_DIR) + "/quelar", "--fullscreen"},
      {"DISPLAY=" + display, "HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data", "QUELAR_SCORE_URL="}, dir + "/game.log");
  const RGB red{128, 0, 0}, grey{128, 128, 128}, white{255, 255, 255};
  Frame title;
  ASSERT_TRUE(WaitFor(
      [&] {
        title = Shot();
        return title.rgb.size() == static_cast<size_t>(kW) * kH * 3 &&
               MeasureEdges(title, 230, 221, 870, 253, red).textPixels > 5000;
      },
      20s))
      << "no title; " << Shell("cat " + dir + "/game.log");

  struct Line {
    const char* what;
    int x0, y0, x1, y1;
    RGB colour;
  };
  auto expectSharp = [](const Frame& f, const Line& l) {
    const Edges e = MeasureEdges(f, l.x0, l.y0, l.x1, l.y1, l.colour);
    EXPECT_GT(e.edges, 500) << l.what << ": too little text to judge";
    EXPECT_LT(e.blended, e.edges / 20) << l.what << ": " << e.blended << " of " << e.edges
                                       << " glyph edges fade into the background";
    EXPECT_LT(e.blendedWider, e.edges / 50)
        << l.what << ": " << e.blendedWider << " of " << e.edges << " glyph edges fade over more than one pixel";
  };
  for (const Line& l :
       {Line{"PRESS SPACE TO START", 230, 221, 870, 253, red}, Line{"PRESS Q TO EXIT", 20, 648, 500, 680, grey}}) {
    expectSharp(title, l);
  }

  // Half a minute on the title: a single column of tiles would have left a bare strip at the
  // right by now. The star field is dark but never black; the bar beyond the screen is.
  std::this_thread::sleep_until(start + 31s);
  const Frame later = Shot(dir + "/title-30s.png");
  const int right = later.PixelX(1100) - 2;
  int black = 0;
  for (int y = later.PixelY(0); y < later.PixelY(700); y++) black += Near(later.At(right, y), {0, 0, 0}, 0);
  EXPECT_LT(black, 20) << "the right edge of the title lacks background; see " << dir;
  int bar = 0;
  for (int y = 0; y < kH; y++) bar += Near(later.At(right + 4, y), {0, 0, 0}, 0);
  EXPECT_EQ(bar, kH) << "the letterbox bar is not black";
  // The window keeps its frame on the ticks where the drift does not move; it still moves. A patch
  // of stars with no text on it differs from the first frame's.
  int moved = 0;
  for (int y = later.PixelY(400); y < later.PixelY(600); y++) {
    for (int x = later.PixelX(20); x < later.PixelX(220); x++) {
      moved += !Near(later.At(x, y), title.At(x, y), 8);
    }
  }
  EXPECT_GT(moved, 1000) << "the title's background stood still for half a minute";

  Shell("DISPLAY=" + display + " xdotool key space");
  Frame play;
  // The points at the top centre and the clock at the top right, white on the star field. They
  // are judged once they are drawn at full opacity: in the middle of the fade from the title they
  // are grey, and a slow build can be caught there.
  const Line hud{"the HUD", 300, 10, 1090, 42, white};
  ASSERT_TRUE(WaitFor(
      [&] {
        play = Shot();
        return play.rgb.size() == static_cast<size_t>(kW) * kH * 3 &&
               MeasureEdges(play, hud.x0, hud.y0, hud.x1, hud.y1, hud.colour).textPixels > 2000;
      },
      20s))
      << "no game screen after Space";
  // A meteor or a shot drifting behind the text reads as a blend at its edges; of a few frames a
  // second apart, the one with the fewest wide blends is judged. Soft text blends on every frame.
  auto wideBlends = [&](const Frame& f) {
    return MeasureEdges(f, hud.x0, hud.y0, hud.x1, hud.y1, hud.colour).blendedWider;
  };
  for (int i = 0; i < 4 && wideBlends(play) > 0; i++) {
    std::this_thread::sleep_for(1s);
    Frame next = Shot();
    if (next.rgb.size() == play.rgb.size() && wideBlends(next) < wideBlends(play)) play = next;
  }
  Shot(dir + "/play.png");
  expectSharp(play, hud);
}

}  // namespace
}  // namespace quelar
