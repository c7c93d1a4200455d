// A pad types on the ONLINE screen's fields through the letter grid: the d-pad moves, the bottom
// face button types, the grid's abc cell switches to small letters, Start goes on to the next row.
#include "pad_game.h"
#include "scene/resources.h"
#include "support/shell_support.h"

namespace quelar::gamepadtest {
namespace {

constexpr int kPadDown = 13, kPadRight = 15, kStart = 9;

// Pixels of the given colour in a rectangle of the logical screen.
int Count(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1, std::array<int, 3> c) {
  int n = 0;
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * 1100 + x) * 4];
      n += std::abs(p[0] - c[0]) < 40 && std::abs(p[1] - c[1]) < 40 && std::abs(p[2] - c[2]) < 40;
    }
  }
  return n;
}

TEST_F(PadGame, APadTypesANameOnTheLetterGrid) {
  ASSERT_NO_FATAL_FAILURE(ChooseStandard(0));
  Manager().GoTo(scene::next::SignIn{""});
  ASSERT_NO_FATAL_FAILURE(FinishFade("OnlineScene"));
  Tick();
  // The NAME field (its text in the small face from x 460, baseline 284) is empty.
  const std::array<int, 3> white{255, 255, 255};
  auto before = driver->DrawAndRead();
  const int emptyField = Count(before, 470, 264, 560, 286, white);

  // B (one step right), then the abc cell (up from the first row to the action row), then a.
  Press(0, kPadRight);
  Press(0, kBottomFace);
  Press(0, kPadUp);
  Press(0, kBottomFace);
  Press(0, kPadDown);
  Press(0, kBottomFace);
  Tick();
  auto typed = driver->DrawAndRead();
  testsupport::SaveScreenshot(typed, "online-pad-grid");
  EXPECT_GT(Count(typed, 470, 264, 560, 286, white), emptyField + 40) << "two letters typed";
  // The grid's small letters show: the row of a to j in place of A to J.
  EXPECT_GT(Count(typed, 280, 330, 840, 362, {150, 150, 150}) + Count(typed, 280, 330, 840, 362, white), 200);

  // Start is done with the field: the next row, PASSWORD, takes the grid, and NAME keeps "Ba".
  Press(0, kStart);
  Tick();
  auto next = driver->DrawAndRead();
  testsupport::SaveScreenshot(next, "online-pad-grid-password");
  EXPECT_EQ(NextKind(), "none");
  // The grid shows the chosen field alone above it: now the password's, still empty.
  EXPECT_LT(Count(next, 470, 264, 560, 286, white), emptyField + 40);
}

}  // namespace
}  // namespace quelar::gamepadtest
