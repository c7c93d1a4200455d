// The title's drifting background on the test driver: whatever the tick, the tiles cover the
// whole logical screen, the right edge and the bottom edge included; and the title tells the
// window when a frame would repeat the last one.
#include <gtest/gtest.h>

#include "support/game_fixture.h"

namespace quelar::scene {
namespace {

class TitleBackground : public testsupport::InProcessGame {};

// Columns and rows of the logical screen where a pixel without background is left transparent
// (the screen is cleared before each frame); answers how many of them are.
int UncoveredEdgePixels(const std::vector<uint8_t>& px, int w, int h) {
  int uncovered = 0;
  for (int y = 0; y < h; y++) {
    for (int x : {0, w / 2, w - 2, w - 1}) uncovered += px[(static_cast<size_t>(y) * w + x) * 4 + 3] != 255;
  }
  for (int x = 0; x < w; x++) {
    for (int y : {0, h - 1}) uncovered += px[(static_cast<size_t>(y) * w + x) * 4 + 3] != 255;
  }
  return uncovered;
}

TEST_F(TitleBackground, CoversTheScreenAtEveryPointOfItsDrift) {
  StartGame();
  // Tick counts since the title started: at once, 30 s in (the old single column had left the
  // right edge bare from about 23 s on), and the last ticks before each axis wraps.
  int ticked = 0;
  for (int at : {1, 30 * 60, 4 * 1080 - 1, 4 * 1920 - 1}) {
    ASSERT_FALSE(driver->Tick(at - ticked));
    ticked = at;
    const auto px = driver->DrawAndRead();
    EXPECT_EQ(UncoveredEdgePixels(px, driver->ScreenWidth(), driver->ScreenHeight()), 0)
        << "after " << at << " ticks on the title";
  }
}

// The window skips a frame when the game says its picture did not change; on the title that
// must be exactly the ticks whose frame would match the one before, pixel for pixel, from the
// first tick on (the list arrives on one of them) and across the drift's steps.
TEST_F(TitleBackground, SaysItsPictureIsUnchangedExactlyWhenItsPixelsAre) {
  StartGame();
  TickWithAnswers();
  std::vector<uint8_t> before = driver->DrawAndRead();
  int kept = 0, redrawn = 0;
  for (int tick = 2; tick <= 24; tick++) {
    TickWithAnswers();
    const bool unchanged = game->PictureUnchanged();
    std::vector<uint8_t> now = driver->DrawAndRead();
    EXPECT_EQ(unchanged, now == before) << "tick " << tick;
    (unchanged ? kept : redrawn)++;
    before = std::move(now);
  }
  // Both kinds of tick occurred: the drift moves every fourth tick.
  EXPECT_GT(kept, 0);
  EXPECT_GT(redrawn, 0);
}

}  // namespace
}  // namespace quelar::scene
