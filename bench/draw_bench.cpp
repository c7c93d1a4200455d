// The renderer on a frame shaped like the game's busiest one (run under xvfb-run): a tiled
// background, 300 rotated meteor sprites and the HUD texts onto the 1100x700 screen. Reports
// GL draw calls per frame, the CPU time to submit a frame, the time until llvmpipe has rasterised
// it, and the CPU share of a title-like RunGame loop paced under Xvfb.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "assets/assets.h"
#include "platform/graphics.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sim/loop.h"

namespace {

using namespace quelar;
using namespace quelar::platform;

struct Resources {
  Image background, meteor;
  std::vector<Image> meteorFrames;
  Face face;
  Image screen;
};

Resources& Get() {
  static Resources r = [] {
    if (Error e = EnsureGLContext()) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      std::exit(1);
    }
    Resources res;
    auto decode = [](assets::Bytes bytes) {
      Result<Image> img = Image::FromPNG(bytes);
      if (img.err) {
        std::fprintf(stderr, "%s\n", img.err.Message().c_str());
        std::exit(1);
      }
      return img.value;
    };
    res.background = decode(assets::images::Background());
    res.meteor = decode(assets::images::Meteor());
    for (int row = 0; row < 8; row++) {
      for (int col = 0; col < 8; col++) {
        res.meteorFrames.push_back(res.meteor.SubImage(Rect{col * 128, row * 128, col * 128 + 127, row * 128 + 127}));
      }
    }
    Result<Font> font = Font::Parse(assets::images::PressStart2P());
    Result<Face> face = Face::New(font.value, 32);
    if (font.err || face.err) {
      std::fprintf(stderr, "font: %s%s\n", font.err.Message().c_str(), face.err.Message().c_str());
      std::exit(1);
    }
    res.face = face.value;
    res.screen = Image::New(1100, 700);
    return res;
  }();
  return r;
}

void DrawFrame(Resources& r, int frame) {
  r.screen.Clear();
  // 50 x 50 tiles at half size, the camera somewhere inside the grid.
  const double camX = 20000 + frame, camY = 12000 + frame;
  for (int row = 0; row < 50; row++) {
    for (int col = 0; col < 50; col++) {
      DrawImageOptions op;
      op.geoM.Translate(col * 1920.0 - camX, row * 1080.0 - camY);
      op.geoM.Scale(0.5, 0.5);
      r.screen.DrawImage(r.background, op);
    }
  }
  for (int i = 0; i < 300; i++) {
    DrawImageOptions op;
    op.geoM.Translate(-63.5, -63.5);
    op.geoM.Rotate(i * 0.37 + frame * 0.02);
    op.geoM.Scale(0.5 + (i % 4) * 0.25, 0.5 + (i % 4) * 0.25);
    op.geoM.Translate((i * 137) % 1100, (i * 71) % 700);
    r.screen.DrawImage(r.meteorFrames[(i + frame) % r.meteorFrames.size()], op);
  }
  const RGBA white{255, 255, 255, 255};
  DrawText(r.screen, "00:12:345", r.face, 1100 - 9 * 32, 42, white);
  DrawText(r.screen, "1234 points", r.face, 550 - 16 * 11, 42, white);
  DrawText(r.screen, "\nFPS: 60.00", r.face, 1100 - 11 * 32, 650, white);
  DrawText(r.screen, "GAME OVER!", r.face, 390, 175, white);
  FlushDrawing();
}

void BM_FrameSubmit(benchmark::State& state) {
  Resources& r = Get();
  DrawFrame(r, 0);  // places every picture and glyph first
  FinishGPU();
  int frame = 1;
  int64_t calls = 0, frames = 0;
  for (auto _ : state) {
    ResetRenderStats();
    DrawFrame(r, frame++);
    calls += GetRenderStats().drawCalls;
    frames++;
    state.PauseTiming();
    FinishGPU();
    state.ResumeTiming();
  }
  state.counters["draw_calls_per_frame"] = static_cast<double>(calls) / frames;
}
// The raster time is paused out, so a minimum time would run for minutes: a fixed count instead.
BENCHMARK(BM_FrameSubmit)->Unit(benchmark::kMicrosecond)->Iterations(40);

void BM_FrameWithRaster(benchmark::State& state) {
  Resources& r = Get();
  DrawFrame(r, 0);
  FinishGPU();
  int frame = 1;
  for (auto _ : state) {
    DrawFrame(r, frame++);
    FinishGPU();
  }
}
BENCHMARK(BM_FrameWithRaster)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The title screen's shape: the background, the logo and two lines of text, for ~5 seconds.
class TitleLikeGame : public Game {
 public:
  int updates = 0;
  Error Update() override { return ++updates >= 300 ? Error("done") : Error(); }
  void Draw(Image& screen) override {
    Resources& r = Get();
    DrawImageOptions op;
    op.geoM.Translate(-(updates % 1920), 0);
    op.geoM.Scale(0.5, 0.5);
    screen.DrawImage(r.background, op);
    DrawText(screen, "QUELAR", r.face, 454, 175, RGBA{128, 0, 0, 200});
    DrawText(screen, "PRESS SPACE TO START", r.face, 230, 253, RGBA{128, 0, 0, 255});
    DrawText(screen, "PRESS Q TO EXIT", r.face, 20, 680, RGBA{128, 128, 128, 255});
  }
  void Layout(int, int, int* w, int* h) override {
    *w = 1100;
    *h = 700;
  }
};

double CPUSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_TitleLoopCPUShare(benchmark::State& state) {
  Get();
  double share = 0, fps = 0;
  for (auto _ : state) {
    TitleLikeGame game;
    const double cpu0 = CPUSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const Error err = RunGame(game, LoopPace{sim::gameLoop.ticksPerSecond, sim::gameLoop.maxTicksPerFrame});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    share = (CPUSeconds() - cpu0) / wall;
    fps = ActualFPS();
    if (err.Message() != "done") state.SkipWithError(err.Message().c_str());
  }
  state.counters["cpu_per_wall"] = share;
  state.counters["fps"] = fps;
}
BENCHMARK(BM_TitleLoopCPUShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
