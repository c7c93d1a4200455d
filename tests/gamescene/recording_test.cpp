// Every game records itself, and what it records plays again headless to the very same end.
#include <filesystem>

#include "fixture.h"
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

  // A scripted player: full thrust, a shot every 20 ticks, a spin now and then, a pause, and a
  // frame rate that now drops a draw and now draws twice. Plays until the ship is lost.
  void PlayToGameOver(bool withPause) {
    NewGame();
    kb::Press(Key::W);
    for (int t = 1; t <= 30000 && !scene->recorded; t++) {
      platform::AdvanceVirtualClock(tick + (t % 3 == 0 ? 1 : 0));
      if (t % 20 == 0) kb::Tap(Key::Space);
      if (t % 200 == 0) kb::Press(Key::A);
      if (t % 200 == 30) kb::Release(Key::A);
      if (withPause && (t == 400 || t == 520)) kb::Tap(Key::P);
      ASSERT_FALSE(Tick());
      if (t % 7 != 0) scene->Draw(screen);
      if (t % 11 == 0) scene->Draw(screen);
    }
    kb::Release(Key::W);
    ASSERT_TRUE(scene->recorded) << "the scripted ship outlived its script";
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
