// Every game records itself, and what it records plays again headless to the very same end.
#include <filesystem>

#include "fixture.h"
#include "math/math.h"
#include "platform/clock.h"
#include "sim/replay.h"

namespace quelar::scene {
namespace {

using platform::Key;
namespace kb = platform::scripted_keyboard;

constexpr platform::Nanos tick = 1000000000 / 60;

class RecordingTest : public GameSceneTest {
 protected:
  void SetUp() override {
    platform::UseVirtualClock(true);
    ASSERT_NO_FATAL_FAILURE(GameSceneTest::SetUp());
  }
  void TearDown() override { platform::UseVirtualClock(false); }

  // A pause from tick `at` (none when 0) for `ticks` ticks, of which the last waits `asleep` on
  // top of its own time: a machine that slept through it.
  struct Pause {
    int at = 0;
    int ticks = 0;
    platform::Nanos asleep = 0;
  };

  // A scripted player: full thrust, a shot every 20 ticks, a spin now and then, a pause, and a
  // frame rate that now drops a draw and now draws twice. Plays until the ship is lost.
  void PlayToGameOver(bool withPause) { PlayToGameOver(withPause ? Pause{400, 120} : Pause{}); }
  void PlayToGameOver(Pause pause) {
    // Every game of the script draws the same seed and starts on a whole second of the clock, so
    // that two of them differ by their pauses only.
    math::Seed(1);
    platform::AdvanceVirtualClock(1000000000 - platform::Now().ns % 1000000000);
    NewGame();
    kb::Press(Key::W);
    for (int t = 1; t <= 30000 && !scene->recorded; t++) {
      platform::AdvanceVirtualClock(tick + (t % 3 == 0 ? 1 : 0));
      if (t % 20 == 0) kb::Tap(Key::Space);
      if (t % 200 == 0) kb::Press(Key::A);
      if (t % 200 == 30) kb::Release(Key::A);
      if (t == pause.at) kb::Tap(Key::P);
      ASSERT_FALSE(Tick());
      if (t == pause.at) {
        // A paused game shows one still picture, taken by its first frame, and its loop ticks on,
        // here in whole microseconds: the clock's phase against the game's microsecond readings
        // stays as it was, so that pauses of any length leave the same game.
        scene->Draw(screen);
        for (int i = 1; i < pause.ticks; i++) {
          platform::AdvanceVirtualClock(platform::DriverTick + (i == pause.ticks - 1 ? pause.asleep : 0));
          ASSERT_FALSE(Tick());
        }
        platform::AdvanceVirtualClock(platform::DriverTick);
        kb::Tap(Key::P);
        ASSERT_FALSE(Tick());
        ASSERT_FALSE(scene->world->paused);
      }
      if (t % 7 != 0) scene->Draw(screen);
      if (t % 11 == 0) scene->Draw(screen);
    }
    ASSERT_TRUE(scene->recorded) << "the scripted ship outlived its script";
    // Seen released, so that the next game of the test sees it go down.
    kb::Release(Key::W);
    ASSERT_FALSE(Tick());
  }

  platform::Image screen = platform::Image::New(ScreenWidth, ScreenHeight);
};

TEST_F(RecordingTest, ALiveGamePlaysAgainHeadlessToTheSameEnd) {
  ASSERT_NO_FATAL_FAILURE(PlayToGameOver(true));
  const sim::Replay& record = scene->record;
  EXPECT_EQ(record.header.points, scene->world->Score->Points);
  EXPECT_GT(record.header.hits, 0u) << "the script should hit something";

  auto again = sim::ReadReplay(sim::WriteReplay(record));
  ASSERT_FALSE(again.err) << again.err.Message();
  sim::ReplayOutcome got = sim::PlayReplay(again.value);
  EXPECT_TRUE(got.Matches(record)) << got.score.Points << " points, " << got.score.Hit << " hits, " << got.ticks
                                   << " ticks";
}

// A game left paused for hours, or paused while the machine slept for more than a day, reads back
// from its file, costs its record a few bytes and plays again to the same end: the time a pause
// lasts counts nowhere in the game, and nowhere in its record either.
TEST_F(RecordingTest, AnyPauseReadsBackInAFewBytesAndPlaysToTheSameEnd) {
  // The same game with a pause of two ticks.
  ASSERT_NO_FATAL_FAILURE(PlayToGameOver(Pause{400, 2}));
  const sim::Replay brief = scene->record;
  const size_t briefBytes = sim::WriteReplay(brief).size();
  constexpr platform::Nanos hour = 3600ll * 1000000000;
  struct Case {
    const char* what;
    Pause pause;
  } cases[] = {
      {"seven hours paused", Pause{400, 7 * 3600 * 60}},
      {"a pause through 30 hours of sleep", Pause{400, 10, 30 * hour}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PlayToGameOver(c.pause));
    const sim::Replay& record = scene->record;
    EXPECT_EQ(record.header.points, brief.header.points);
    EXPECT_EQ(record.header.durationNanos, brief.header.durationNanos);
    const std::vector<uint8_t> bytes = sim::WriteReplay(record);
    EXPECT_LE(bytes.size(), briefBytes + 16);
    auto again = sim::ReadReplay(bytes);
    EXPECT_FALSE(again.err) << again.err.Message();
    if (!again.err) EXPECT_TRUE(sim::PlayReplay(again.value).Matches(record));
  }
}

// Remade on purpose, when the rules change: scripts/remake-golden-replays.sh.
TEST_F(RecordingTest, DISABLED_RemakeGoldenReplays) {
  for (bool withPause : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(PlayToGameOver(withPause));
    std::string path = std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/" +
                       (withPause ? "thrust-fire-pause.qrp" : "thrust-fire.qrp");
    ASSERT_FALSE(SaveReplay(path, scene->record));
    std::printf("%s: %zu ticks, %llu points, %ju bytes\n", path.c_str(), scene->record.ticks.size(),
                static_cast<unsigned long long>(scene->record.header.points),
                static_cast<uintmax_t>(std::filesystem::file_size(path)));
  }
}

}  // namespace
}  // namespace quelar::scene
