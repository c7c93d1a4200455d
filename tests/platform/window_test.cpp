#include "platform/window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/gl_support.h"
#include "platform/keyboard.h"

namespace quelar::platform {
namespace {

// The game's own pace: 60 updates a second, at most 4 a frame.
constexpr LoopPace kPace{60, 4};

using testing::GLTest;
using testing::Pixel;
using testing::Pixels;

TEST(LetterboxTest, OneFactorAndCentred) {
  struct Case {
    int w, h;
    double scale, x, y;
  };
  const Case cases[] = {
      {1100, 700, 1, 0, 0},
      {2200, 700, 1, 550, 0},   // wider: bars left and right
      {1100, 1400, 1, 0, 350},  // taller: bars above and below
      {550, 350, 0.5, 0, 0},    // smaller, same shape
      {550, 700, 0.5, 0, 175},  // smaller and taller
      {1920, 1080, 1080.0 / 700, 111, 0},
      {1280, 800, 800.0 / 700, 11, 0},
  };
  for (const Case& c : cases) {
    const Letterbox lb = ComputeLetterbox(c.w, c.h, 1100, 700);
    EXPECT_DOUBLE_EQ(lb.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(lb.offsetX, c.x) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(lb.offsetY, c.y) << c.w << "x" << c.h;
    // The scaled screen fits and the bars on both sides differ by at most a pixel.
    EXPECT_LE(1100 * lb.scale + 2 * lb.offsetX, c.w + 1e-9);
    EXPECT_LE(700 * lb.scale + 2 * lb.offsetY, c.h + 1e-9);
  }
}

// Moves a red square one pixel per tick and remembers what it saw of the keyboard and clock.
class SquareGame : public Game {
 public:
  int updates = 0, draws = 0, drawsBeforeFirstUpdate = 0;
  int failAt = -1;
  bool spaceSeen = false;
  std::vector<Instant> clock;

  Error Update() override {
    updates++;
    clock.push_back(Now());
    if (KeyPressDuration(Key::Space) == 1) spaceSeen = true;
    if (updates == failAt) return Error("stop at " + std::to_string(updates));
    return Error();
  }
  void Draw(Image& screen) override {
    draws++;
    if (updates == 0) drawsBeforeFirstUpdate++;
    static const Image red = testing::Solid(10, 10, Pixel{255, 0, 0, 255});
    DrawImageOptions op;
    op.geoM.Translate(updates, 20);
    screen.DrawImage(red, op);
  }
  void Layout(int, int, int* w, int* h) override {
    *w = 1100;
    *h = 700;
  }
};

class WindowTest : public GLTest {};

TEST_F(WindowTest, DriverRunsTicksOnTheVirtualClockAndReadsTheScreenBack) {
  SquareGame game;
  Driver driver(game);
  ASSERT_EQ(driver.ScreenWidth(), 1100);
  ASSERT_EQ(driver.ScreenHeight(), 700);
  ASSERT_FALSE(driver.Tick(60));
  scripted_keyboard::Tap(Key::Space);
  ASSERT_FALSE(driver.Tick(60));
  EXPECT_EQ(game.updates, 120);
  EXPECT_TRUE(game.spaceSeen) << "the keyboard is refreshed before each update";
  EXPECT_EQ(Since(game.clock.front(), game.clock.back()), 119 * DriverTick);

  const std::vector<uint8_t> rgba = driver.DrawAndRead();
  ASSERT_EQ(rgba.size(), 1100u * 700u * 4u);
  const Pixels px(driver.Screen());
  EXPECT_EQ(px.At(125, 25), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(px.At(118, 25), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(px.At(131, 25), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(px.CountLit(0, 0, 1100, 700), 100) << "the screen is cleared before each draw";

  game.failAt = 125;
  const Error err = driver.Tick(10);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Message(), "stop at 125");
  EXPECT_EQ(game.updates, 125) << "ticks stop at the first error";

  // The further ticks of one frame: the input refreshed, the clock standing.
  game.failAt = -1;
  game.spaceSeen = false;
  scripted_keyboard::Tap(Key::Space);
  ASSERT_FALSE(driver.TickInFrame(3));
  ASSERT_EQ(game.updates, 128);
  EXPECT_TRUE(game.spaceSeen);
  EXPECT_EQ(game.clock[127], game.clock[124]);
  ASSERT_FALSE(driver.Tick());
  EXPECT_EQ(Since(game.clock[127], game.clock[128]), DriverTick);
}

TEST_F(WindowTest, RunGameUpdatesBeforeDrawingAndReturnsTheUpdateError) {
  SquareGame game;
  game.failAt = 40;
  SetWindowSize(1100, 700);
  SetWindowTitle("Quelar test");
  const Error err = RunGame(game, kPace);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "stop at 40");
  EXPECT_EQ(game.drawsBeforeFirstUpdate, 0);
  EXPECT_GT(game.draws, 0);
  // At most a few updates per frame, and frames are paced, so there are frames in between.
  EXPECT_GE(game.draws * kPace.maxUpdatesPerFrame, 39);
}

TEST(WritePNGTest, WritesWhatFromPNGReadsBack) {
  std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
  const std::string path = QUELAR_BIN_DIR "/window_test_roundtrip.png";
  ASSERT_FALSE(WritePNG(path, 2, 2, rgba));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const Result<Image> img = Image::FromPNG(bytes);
  ASSERT_FALSE(img.err) << img.err.Message();
  const Pixels px(img.value);
  EXPECT_EQ(px.At(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_TRUE(testing::Near(px.At(1, 0), Pixel{0, 255, 0, 128}, 1));
  EXPECT_EQ(px.At(0, 1).a, 0);

  EXPECT_TRUE(WritePNG("/nonexistent-dir/x.png", 2, 2, rgba));
  EXPECT_TRUE(WritePNG(path, 3, 3, rgba)) << "a buffer smaller than the size is refused";
}

}  // namespace
}  // namespace quelar::platform

namespace quelar::platform {
namespace {

// Switches to full screen and back while running; the loop keeps drawing through both switches.
class FullscreenGame : public SquareGame {
 public:
  std::vector<bool> seen;
  Error Update() override {
    if (updates == 10) SetFullscreen(true);
    if (updates == 70) SetFullscreen(false);
    seen.push_back(IsFullscreen());
    return SquareGame::Update();
  }
};

TEST_F(WindowTest, FullScreenTogglesAtRunTime) {
  FullscreenGame game;
  game.failAt = 100;
  EXPECT_FALSE(IsFullscreen());
  const Error err = RunGame(game, kPace);
  EXPECT_EQ(err.Message(), "stop at 100");
  ASSERT_EQ(game.seen.size(), 100u);
  EXPECT_FALSE(game.seen[5]);
  EXPECT_TRUE(game.seen[40]);
  EXPECT_FALSE(game.seen[90]);
  EXPECT_FALSE(IsFullscreen());
  EXPECT_GT(game.draws, 25);
}

}  // namespace
}  // namespace quelar::platform

namespace quelar::platform {
namespace {

// Without a display the context cannot be made: that is an error to report, not a crash. Runs in
// a fresh process, since this one has its GL context already.
TEST(NoDisplayTest, ContextFailureIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const Error err = EnsureGLContext();
        std::fprintf(stderr, "%s\n", err.Message().c_str());
        std::_Exit(err && err.Message().rfind("glfw: ", 0) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "glfw: ");
}

}  // namespace
}  // namespace quelar::platform
