// The solid-colour polygon fill of the HUD.
#include <gtest/gtest.h>

#include <vector>

#include "entity/entity.h"
#include "platform/window.h"
#include "support/shell_support.h"

namespace quelar::entity {
namespace {

class PolyShapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartGameModulesOnce();
    ASSERT_FALSE(platform::EnsureGLContext());
  }
};

// The fan of a non-convex outline overlaps itself; each inside point must still be covered once
// and nothing outside the outline at all.
TEST_F(PolyShapeTest, LShapeFillsExactlyTheL) {
  auto img = platform::Image::New(100, 100);
  const std::vector<Point> l = {{10, 10}, {30, 10}, {30, 70}, {80, 70}, {80, 90}, {10, 90}};
  DrawPolyShape(img, l, 0, 0, 1, 0.5);
  auto px = img.ReadPixels();
  auto alpha = [&](int x, int y) { return px[(y * 100 + x) * 4 + 3]; };
  auto blue = [&](int x, int y) { return px[(y * 100 + x) * 4 + 2]; };
  for (auto [x, y] : {std::pair{20, 20}, {20, 80}, {70, 80}, {15, 65}}) {
    EXPECT_NEAR(alpha(x, y), 128, 2) << "inside at " << x << "," << y;  // covered once, not twice
    EXPECT_GT(blue(x, y), 240) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{60, 40}, {50, 60}, {5, 5}, {90, 95}, {35, 15}}) {
    EXPECT_EQ(alpha(x, y), 0) << "outside at " << x << "," << y;
  }
}

TEST_F(PolyShapeTest, FewerThanThreePointsDrawNothing) {
  auto img = platform::Image::New(50, 50);
  const std::vector<Point> two = {{0, 0}, {50, 50}};
  DrawPolyShape(img, two, 1, 1, 1, 1);
  DrawPolyShape(img, {}, 1, 1, 1, 1);
  auto px = img.ReadPixels();
  for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 0) << "pixel " << i / 4;
}

}  // namespace
}  // namespace quelar::entity
