// Sprite-sheet timing and the meteors' rock frame walk: which frame each draw call shows.
#include "entity/sprite.h"

#include <gtest/gtest.h>

#include <vector>

#include "entity/draw_objects.h"
#include "entity/images.h"
#include "platform/window.h"
#include "sim/meteor.h"
#include "support/shell_support.h"

namespace quelar::entity {
namespace {

class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartGameModulesOnce();
    ASSERT_FALSE(platform::EnsureGLContext());
  }
  platform::Image screen = platform::Image::New(200, 200);
};

// Frame shown by each of the first calls, -1 once the record is finished.
std::vector<int> framesShown(sim::SpriteDetails& s, const platform::Image& sheet, platform::Image& screen, int calls) {
  std::vector<int> shown;
  for (int i = 0; i < calls; i++) {
    if (s.finished) {
      shown.push_back(-1);
      continue;
    }
    DrawSprite(screen, s, sheet, 0, 100, 100, 0, 0, 1, NoOP);
    shown.push_back(s.CurrentFrame);
  }
  return shown;
}

TEST_F(SpriteTest, FramesPerCall) {
  struct Case {
    const char* what;
    sim::SpriteDetails record;
    const platform::Image* sheet;
    std::vector<std::pair<int, int>> callFrame;  // (call number from 1, frame drawn)
    int finishedOnCall;                          // 0: never
  };
  const Case cases[] = {
      {"thrust flame",
       sim::NewSpriteDetails(178, 50, 4, 1, 0.1, 4, true, 1),
       &thrusterImage,
       {{1, 1}, {10, 1}, {11, 2}, {30, 3}, {31, 0}, {40, 0}, {41, 1}, {71, 0}},
       0},
      {"ship explosion",
       sim::NewSpriteDetails(64, 64, 4, 4, 0.15, 16, false, 0),
       &explosionImage,
       {{1, 1}, {6, 1}, {7, 2}, {90, 15}, {91, 16}},
       91},
      {"meteor puff",
       sim::NewSpriteDetails(45, 45, 6, 6, 1, 32, false, 3),
       &meteorExplosionImg,
       {{1, 1}, {2, 2}, {31, 31}, {32, 32}},
       32},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    sim::SpriteDetails s = c.record;
    auto shown = framesShown(s, *c.sheet, screen, 120);
    for (auto [call, frame] : c.callFrame) EXPECT_EQ(shown[call - 1], frame) << "call " << call;
    if (c.finishedOnCall) {
      EXPECT_NE(shown[c.finishedOnCall - 1], -1);
      EXPECT_EQ(shown[c.finishedOnCall], -1) << "nothing after the finishing call";
      EXPECT_TRUE(s.finished);
    } else {
      EXPECT_FALSE(s.finished);
    }
  }
}

TEST_F(SpriteTest, FinishedRecordDrawsNothingAndStaysAsItWas) {
  sim::SpriteDetails s = sim::NewSpriteDetails(45, 45, 6, 6, 1, 32, false, 3);
  framesShown(s, meteorExplosionImg, screen, 32);
  ASSERT_TRUE(s.finished);
  int frame = s.CurrentFrame, iteration = s.spriteIteration;
  platform::FlushDrawing();
  platform::ResetRenderStats();
  DrawSprite(screen, s, meteorExplosionImg, 0, 100, 100, 0, 0, 1, NoOP);
  platform::FlushDrawing();
  EXPECT_EQ(platform::GetRenderStats().drawCalls, 0);
  EXPECT_EQ(s.CurrentFrame, frame);
  EXPECT_EQ(s.spriteIteration, iteration);
}

TEST_F(SpriteTest, FrameRectangleFollowsTheGrid) {
  sim::SpriteDetails s = sim::NewSpriteDetails(64, 64, 4, 4, 0.15, 16, false, 0);
  struct Case {
    int frame;
    sim::FrameRect rect;
  };
  for (auto c : {Case{0, {0, 0, 64, 64}}, Case{5, {64, 64, 128, 128}}, Case{15, {192, 192, 256, 256}},
                 Case{16, {0, 256, 64, 320}}}) {
    s.CurrentFrame = c.frame;
    auto r = s.getImageCoordinates();
    EXPECT_EQ(r.x0, c.rect.x0) << c.frame;
    EXPECT_EQ(r.y0, c.rect.y0) << c.frame;
    EXPECT_EQ(r.x1, c.rect.x1) << c.frame;
    EXPECT_EQ(r.y1, c.rect.y1) << c.frame;
  }
}

// Drawn from counter 0 and row 0, a rock shows column 0 for calls 1-8, columns 1-7 for calls
// 9-71, then row 1 from column 1 on call 72; column 0 never comes back.
TEST_F(SpriteTest, RockFrameWalk) {
  sim::Random rng(1);
  auto m = sim::NewMeteor(rng, 100, 100, 0, 0, sim::meteor1, 1);
  m->meteorSpriteIteration = 0;
  m->meteorSpriteIterationRow = 0;
  std::vector<std::pair<int, int>> shown;  // (row, column) per call
  for (int call = 1; call <= 300; call++) {
    DrawMeteor(screen, *m, 0, 0);
    shown.emplace_back(m->meteorSpriteIterationRow, m->meteorSpriteIteration / 9);
  }
  for (int call = 1; call <= 8; call++) EXPECT_EQ(shown[call - 1], std::pair(0, 0)) << call;
  EXPECT_EQ(shown[9 - 1], std::pair(0, 1));
  EXPECT_EQ(shown[71 - 1], std::pair(0, 7));
  EXPECT_EQ(shown[72 - 1], std::pair(1, 1));
  EXPECT_EQ(shown[72 + 63 * 3 - 1], std::pair(0, 1));  // rows wrap after the fourth
  for (int call = 9; call <= 300; call++) EXPECT_NE(shown[call - 1].second, 0) << call;
}

// The rules take the ship's and the bullet's sizes as numbers, since they never decode a picture;
// these must be the sizes of the pictures the player sees.
TEST_F(SpriteTest, RuleSizesAreThoseOfThePictures) {
  EXPECT_EQ(spaceshipImage.Width(), sim::spaceshipImageWidth);
  EXPECT_EQ(spaceshipImage.Height(), sim::spaceshipImageHeight);
  EXPECT_EQ(bulletImage.Width(), sim::bulletImageWidth);
  EXPECT_EQ(bulletImage.Height(), sim::bulletImageHeight);
}

}  // namespace
}  // namespace quelar::entity
