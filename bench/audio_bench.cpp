// Decoding cost of the game's sounds: every sound, the looping tracks included, is decoded and
// resampled while it plays, so one second of sound must take far less than a second of one core.
#include <benchmark/benchmark.h>

#include "assets/assets.h"
#include "audio/audio.h"
#include "platform/audio.h"

namespace {

namespace pa = quelar::platform::audio;

void DecodeWhole(benchmark::State& state, const char* name) {
  auto bytes = quelar::assets::Open(std::string("sounds/") + name);
  if (bytes.err) {
    state.SkipWithError(bytes.err.Message().c_str());
    return;
  }
  std::vector<uint8_t> buf(4 * 480);  // one mixer period at a time, as when playing
  int64_t total = 0;
  for (auto _ : state) {
    auto s = pa::DecodeVorbis(quelar::audio::sampleRate, bytes.value);
    if (s.err) {
      state.SkipWithError(s.err.Message().c_str());
      return;
    }
    for (;;) {
      auto r = s.value->Read(buf.data(), buf.size());
      if (r.err || r.value == 0) break;
      total += static_cast<int64_t>(r.value);
    }
  }
  state.SetBytesProcessed(total);
  // Seconds of sound decoded per second of one core.
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(total) / (4.0 * quelar::audio::sampleRate), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(DecodeWhole, laser, "laser.ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeWhole, thrust, "thrust.ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeWhole, Mars, "Mars.ogg")->Unit(benchmark::kMillisecond);

// Rewinding a playing effect (every shot of the laser) restarts its decoder and resampler.
void RewindAndFirstPeriod(benchmark::State& state) {
  auto bytes = quelar::assets::Open("sounds/laser.ogg");
  if (bytes.err) {
    state.SkipWithError(bytes.err.Message().c_str());
    return;
  }
  auto s = pa::DecodeVorbis(quelar::audio::sampleRate, bytes.value);
  if (s.err) {
    state.SkipWithError(s.err.Message().c_str());
    return;
  }
  std::vector<uint8_t> buf(4 * 480);
  for (auto _ : state) {
    if (auto rewound = s.value->Seek(0, pa::Whence::Start); rewound.err) {
      state.SkipWithError(rewound.err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(s.value->Read(buf.data(), buf.size()));
  }
}
BENCHMARK(RewindAndFirstPeriod)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
