// Headless re-simulation, as `quelar --verify` and a score server play a recorded game: the rules
// and the physics of a tick plus the draws the record asks for, with nothing drawn. The load is a
// long game's, 600 live meteors around the ship; the counter "x_real_time" is how many seconds of
// play one second of one core re-simulates (60 ticks make a second of play). Also what a game's
// end costs the game thread, and the file work it hands to the score thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "scene/gamescene.h"
#include "sim/replay.h"
#include "sim/simulation.h"

namespace {

using namespace quelar;

constexpr int liveMeteors = 600;
constexpr int64_t tickMicros = 16667;

// The measured ticks go through here, so that bench/replay_callgrind.sh can count their
// instructions apart from the warm-up's.
template <typename Tick>
[[gnu::noinline]] void MeasuredTick(Tick& tick, int i) {
  tick(i);
}

void BM_ResimulateTick600Meteors(benchmark::State& st) {
  auto rotation = std::make_shared<sim::HeldRotation>();
  sim::Simulation game(rotation, platform::Instant{1'000'000'000'000}, 42);
  game.meteorNumber = liveMeteors;
  int64_t clock = 1'000'000'000;
  sim::TickRecord rec;
  rec.draws = 1;
  auto tick = [&](int i) {
    rec.clockMicros = (clock += tickMicros);
    // A shot every half second and a little spin, as a player's input looks on the record.
    rec.answers = 0;
    if (i % 30 == 0) rec.answers |= 1u << static_cast<int>(sim::Query::Fire);
    if (i % 120 == 0) rec.answers |= 1u << static_cast<int>(sim::Query::RotateLeftJustPressed);
    if (i % 120 == 10) rec.answers |= 1u << static_cast<int>(sim::Query::RotateLeftJustReleased);
    for (uint32_t d = 0; d < rec.draws; d++) game.Drawn();
    sim::RecordedControls controls(rec);
    game.Update(controls, platform::Instant{rec.clockMicros * 1000});
    // The ship is kept alive and the count where a long game has it, so every tick carries the
    // same load.
    game.Spaceship->Damage->Life = sim::spaceshipLife;
    game.meteorNumber = liveMeteors;
  };
  // Let the field fill up and settle into its steady mix of drifting and recycled rocks.
  for (int i = 0; i < 300; i++) tick(i);
  int i = 0;
  for (auto _ : st) MeasuredTick(tick, i++);
  st.counters["meteors"] = static_cast<double>(game.meteors.size());
  st.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(st.iterations()) / sim::ticksPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResimulateTick600Meteors)->Unit(benchmark::kMicrosecond);
// A fixed count of ticks for the instruction count.
BENCHMARK(BM_ResimulateTick600Meteors)->Unit(benchmark::kMicrosecond)->Iterations(600);

// A three-minute game's record, with input that changes as a player's does.
sim::Replay ThreeMinuteRecord() {
  sim::Replay r;
  r.header.family = sim::BuildFamily();
  r.header.seed = 42;
  int64_t clock = 1'000'000'000;
  for (int i = 0; i < 3 * 60 * 60; i++) {
    sim::TickRecord rec;
    rec.clockMicros = (clock += tickMicros + i % 3);
    rec.draws = 1;
    if (i % 30 == 0) rec.answers |= 1u << static_cast<int>(sim::Query::Fire);
    if (i / 90 % 2 == 0) rec.answers |= 1u << static_cast<int>(sim::Query::ThrustHeld);
    r.ticks.push_back(rec);
  }
  return r;
}

// What a game's end costs. The file work (coding the record, writing last-game.qrp) runs on the
// score thread; what stays on the game thread is a copy of the record handed to it.
void BM_GameEndFileWorkOffTheGameThread(benchmark::State& st) {
  const sim::Replay record = ThreeMinuteRecord();
  const std::string path = "/tmp/quelar-bench-last-game.qrp";
  for (auto _ : st) {
    std::vector<uint8_t> bytes = sim::WriteReplay(record);
    if (scene::SaveReplayFile(path, bytes)) st.SkipWithError("cannot write the replay");
    st.counters["bytes"] = static_cast<double>(bytes.size());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_GameEndFileWorkOffTheGameThread)->Unit(benchmark::kMicrosecond);

void BM_GameEndOnTheGameThread(benchmark::State& st) {
  const sim::Replay record = ThreeMinuteRecord();
  for (auto _ : st) {
    sim::Replay handed = record;
    benchmark::DoNotOptimize(handed.ticks.data());
  }
}
BENCHMARK(BM_GameEndOnTheGameThread)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
