#include "support/shell_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "game.h"
#include "platform/window.h"

namespace quelar::testsupport {

void StartGameModulesOnce() {
  // Started once; a failed start fails every test that needs it, not just the first.
  static bool done = false;
  static std::string failure;
  if (done) {
    ASSERT_TRUE(failure.empty()) << failure;
    return;
  }
  done = true;
  auto dir = std::filesystem::temp_directory_path() / ("quelar-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ".asoundrc") << "pcm.!default { type null }\n";
  setenv("HOME", dir.c_str(), 1);
  // The local top list goes under the temporary HOME too, and a game started here names no score
  // server of the person running the tests.
  unsetenv("XDG_DATA_HOME");
  for (const char* name : {"QUELAR_SCORE_URL", "QUELAR_SCORE_USERNAME", "QUELAR_SCORE_PASSWORD", "QUELAR_SCORE_CA"}) {
    unsetenv(name);
  }
  if (Error err = Startup()) failure = err.Message();
  ASSERT_TRUE(failure.empty()) << failure;
}

namespace {
bool Near(const uint8_t* p, std::array<int, 3> c) {
  return std::abs(p[0] - c[0]) <= 8 && std::abs(p[1] - c[1]) <= 8 && std::abs(p[2] - c[2]) <= 8;
}
}  // namespace

void ExpectTextBand(const std::vector<uint8_t>& px, int x, int y, int n, int s, std::array<int, 3> colour,
                    const std::string& what) {
  ASSERT_EQ(px.size(), 1100u * 700u * 4u);
  auto at = [&](int xx, int yy) { return &px[(static_cast<size_t>(yy) * 1100 + xx) * 4]; };
  int inside = 0;
  for (int yy = std::max(0, y - s); yy < std::min(700, y); yy++) {
    for (int xx = std::max(0, x); xx < std::min(1100, x + n * s); xx++) {
      inside += Near(at(xx, yy), colour);
    }
  }
  EXPECT_GT(inside, n * s / 2) << what << ": too few pixels of its colour in its band";
  int above = 0;
  for (int yy = std::max(0, y - s - 6); yy < std::max(0, y - s - 1); yy++) {
    for (int xx = std::max(0, x); xx < std::min(1100, x + n * s); xx++) {
      above += Near(at(xx, yy), colour);
    }
  }
  // A few stars of the background may share the colour; misplaced text would light as many
  // pixels above the band as inside it.
  EXPECT_LT(above * 20, inside) << what << ": pixels of its colour above its band";
}

void SaveScreenshot(const std::vector<uint8_t>& px, const std::string& name) {
  const char* dir = std::getenv("QUELAR_SCREENSHOT_DIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/quelar-" + name + ".png";
  (void)platform::WritePNG(path, 1100, 700, px);
}

}  // namespace quelar::testsupport
