// Pixel probes of a game frame: the life bar, the HUD texts on their baselines, the ship at the
// screen centre while the camera is free.
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.h"

namespace quelar::scene {
namespace {

using Pixels = std::vector<uint8_t>;

const uint8_t* at(const Pixels& px, int x, int y) { return &px[(static_cast<size_t>(y) * ScreenWidth + x) * 4]; }

// Pixels of the square of side 2r around (x, y) that differ between two frames.
int differing(const Pixels& a, const Pixels& b, int x, int y, int r) {
  int n = 0;
  for (int yy = y - r; yy < y + r; yy++) {
    for (int xx = x - r; xx < x + r; xx++) {
      const uint8_t* p = at(a, xx, yy);
      const uint8_t* q = at(b, xx, yy);
      n += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30;
    }
  }
  return n;
}

class GameViewTest : public GameSceneTest {
 protected:
  Pixels frame() {
    auto screen = platform::Image::New(ScreenWidth, ScreenHeight);
    scene->Draw(screen);
    return screen.ReadPixels();
  }
};

TEST_F(GameViewTest, LifeBarIsGreenUpToTheLifeLeftAndRedBeyond) {
  Clear();
  scene->world->Spaceship->Damage->Life = 1250;  // the green part ends at x = 120
  auto px = frame();
  for (int x : {22, 70, 118}) {
    const uint8_t* p = at(px, x, 25);
    EXPECT_TRUE(p[0] < 30 && p[1] > 225 && p[2] < 30) << "green at " << x;
  }
  for (int x : {122, 170, 218}) {
    const uint8_t* p = at(px, x, 25);
    EXPECT_TRUE(p[0] > 225 && p[1] < 30 && p[2] < 30) << "red at " << x;
  }
  for (int y : {17, 33}) {
    const uint8_t* p = at(px, 70, y);
    EXPECT_FALSE(p[1] > 225 && p[0] < 30) << "the bar stays within rows 20..30, row " << y;
  }

  scene->world->Spaceship->Damage->Life = -300;  // stored as 0: red only
  px = frame();
  EXPECT_EQ(scene->world->Spaceship->Damage->Life, 0);
  const uint8_t* p = at(px, 30, 25);
  EXPECT_TRUE(p[0] > 225 && p[1] < 30) << "red where the green bar was";
}

TEST_F(GameViewTest, HudTextsSitOnTheirBaselines) {
  Clear();
  auto px = frame();
  testsupport::SaveScreenshot(px, "game-hud");
  testsupport::ExpectTextBand(px, 1100 - 9 * 32, 42, 9, 32, {255, 255, 255}, "time text");
  testsupport::ExpectTextBand(px, 550 - 16 * 8, 42, 8, 32, {255, 255, 255}, "0 points");
  // "\nFPS: d.dd" or longer: the visible part is on the second line and ends 32 pixels short.
  double fps = platform::ActualFPS();
  char buf[64];
  std::snprintf(buf, sizeof buf, "\nFPS: %.2f", fps);
  int n = static_cast<int>(std::string(buf).size());
  testsupport::ExpectTextBand(px, 1100 - 32 * n, 682, n - 1, 32, {255, 255, 255}, "FPS text");
}

TEST_F(GameViewTest, ShipSitsAtTheScreenCentreWhileTheCameraIsFree) {
  Clear();
  struct Case {
    double x, y;
    int screenX, screenY;
  };
  for (auto c : {Case{5500, 3500, 550, 350}, Case{20000.25, 9000.5, 550, 350}, Case{300, 200, 300, 200},
                 Case{54800, 34900, 900, 600}}) {
    scene->world->Spaceship->Body()->SetPosition({c.x, c.y});
    scene->world->Spaceship->Damage->Destroyed = false;
    auto withShip = frame();
    scene->world->Spaceship->Damage->Destroyed = true;  // the same frame without the ship
    auto without = frame();
    SCOPED_TRACE(::testing::Message() << "ship at " << c.x << "," << c.y);
    // The picture is 69 x 79 pixels: most of its middle differs, and nothing well outside it.
    EXPECT_GT(differing(withShip, without, c.screenX, c.screenY, 10), 200);
    EXPECT_EQ(differing(withShip, without, c.screenX - 80, c.screenY, 20), 0);
    EXPECT_EQ(differing(withShip, without, c.screenX, c.screenY - 80, 20), 0);
  }
}

}  // namespace
}  // namespace quelar::scene
