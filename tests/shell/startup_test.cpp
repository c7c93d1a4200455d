// Start-up with corrupt embedded data: the real start-up path must stop with status 1 and one
// log line holding the decoder's message, before the game starts. The data is decoded while the
// window opens, so this holds both with a display (the window has opened by then) and without
// one (the window cannot open; the asset's error is still the one reported).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "assets/assets.h"
#include "game.h"

namespace quelar {
namespace {

const char* const kNoArguments[] = {"quelar", nullptr};

class CorruptAsset : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

// A home whose ALSA "default" is the null device: no sound card is needed and ALSA says nothing.
void UseQuietAudio(bool withDisplay) {
  auto dir = std::filesystem::temp_directory_path() / ("quelar-startup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
  setenv("HOME", dir.c_str(), 1);
  if (!withDisplay) unsetenv("DISPLAY");
}

TEST_P(CorruptAsset, StopsStartUpWithOneLogLineAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = std::get<0>(GetParam());
  const bool withDisplay = std::get<1>(GetParam());
  if (withDisplay && !std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
  EXPECT_EXIT(
      {
        UseQuietAudio(withDisplay);
        alarm(60);  // should start-up ever go on into the loop, end the child instead of hanging
        // Keep the start of the real file so the decoder sees the right signature, then garbage.
        auto real = assets::Open(path);
        if (real.err || real.value.size() < 40) std::exit(2);
        std::vector<uint8_t> bytes(real.value.begin(), real.value.begin() + 40);
        for (int i = 0; i < 200; i++) bytes.push_back(static_cast<uint8_t>(i * 37));
        assets::testing::Replace(path, bytes);
        std::exit(Main(1, kNoArguments));
      },
      ::testing::ExitedWithCode(1), "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [^\n]+\n$");
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfAsset, CorruptAsset,
                         ::testing::Combine(::testing::Values("images/laser.png", "images/meteor.png",
                                                              "images/spaceship.png", "images/background.png",
                                                              "fonts/PressStart2P.ttf", "sounds/Mars.ogg",
                                                              "sounds/laser.ogg"),
                                            ::testing::Bool()));

}  // namespace
}  // namespace quelar
