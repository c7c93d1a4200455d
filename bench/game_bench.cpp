// A long game's load: 600 live meteors around the ship. Measures the game tick (physics step
// and rules) and drawing one frame (CPU time of building and submitting it), with the GL draw
// calls of a frame as a counter. Run under Xvfb.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "game.h"
#include "input/input.h"
#include "math/math.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/resources.h"

namespace {

using namespace quelar;

constexpr int liveMeteors = 600;

struct LongGame {
  std::unique_ptr<scene::Scene> owned;
  scene::gameScene* g = nullptr;
  scene::SceneManager manager;
  input::Input input;
  scene::GameState state;

  LongGame() {
    math::Seed(42);
    owned = scene::newGameScene();
    g = dynamic_cast<scene::gameScene*>(owned.get());
    state.SceneManager = &manager;
    state.Input = &input;
    g->world->meteorNumber = liveMeteors;
    // A few seconds of play let the field settle into its steady mix of drifting, colliding and
    // recycled rocks.
    for (int i = 0; i < 300; i++) Tick();
  }
  void Tick() {
    input.Update();
    g->world->meteorNumber = liveMeteors;  // hold the count where a long game has it
    (void)g->Update(state);
  }
};

bool started = false;
void startOnce() {
  if (started) return;
  started = true;
  if (Error err = Startup()) {
    std::fprintf(stderr, "start-up: %s\n", err.Message().c_str());
    std::exit(1);
  }
  if (Error err = platform::EnsureGLContext()) {
    std::fprintf(stderr, "no display: %s\n", err.Message().c_str());
    std::exit(1);
  }
}

double threadCPUSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_GameTick(benchmark::State& st) {
  startOnce();
  LongGame game;
  std::vector<double> wall, cpu;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = threadCPUSeconds();
    game.Tick();
    cpu.push_back((threadCPUSeconds() - c0) * 1e3);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Wall time suffers from a busy machine; the CPU time of the tick does not.
  st.counters["median_ms"] = median(wall);
  st.counters["median_cpu_ms"] = median(cpu);
  st.counters["meteors"] = static_cast<double>(game.g->world->meteors.size());
}
BENCHMARK(BM_GameTick)->Iterations(1200)->Unit(benchmark::kMillisecond);

void BM_GameDraw(benchmark::State& st) {
  startOnce();
  LongGame game;
  auto screen = platform::Image::New(scene::ScreenWidth, scene::ScreenHeight);
  std::vector<double> cpu;
  int64_t calls = 0;
  for (auto _ : st) {
    // The ship moves on so that the camera and the background tiles change from frame to frame.
    st.PauseTiming();
    game.Tick();
    platform::FinishGPU();
    platform::ResetRenderStats();
    st.ResumeTiming();
    double c0 = threadCPUSeconds();
    game.g->Draw(screen);
    platform::FlushDrawing();
    cpu.push_back((threadCPUSeconds() - c0) * 1e3);
    calls = std::max(calls, platform::GetRenderStats().drawCalls);
  }
  st.counters["median_cpu_ms"] = median(cpu);
  st.counters["max_draw_calls"] = static_cast<double>(calls);
  st.counters["meteors"] = static_cast<double>(game.g->world->meteors.size());
}
BENCHMARK(BM_GameDraw)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
