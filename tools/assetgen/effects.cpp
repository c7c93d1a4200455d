// Fire, smoke and light: the engine flame, the ship's explosion, the rock-hit puff and the bolt.
#include <vector>

#include "assets.h"
#include "noise.h"
#include "shading.h"

namespace assetgen {
namespace {

// Turns heat into a premultiplied flame colour whose alpha follows its brightness.
Rgba flame(float heat) { return fireColour(clamp01(heat)); }

// The same hue at full cover, for mixing with opaque smoke.
Rgba opaque(Rgba c) {
  if (c.a < 1e-4f) return rgb(0, 0, 0);
  return {c.r / c.a, c.g / c.a, c.b / c.a, 1.0f};
}

}  // namespace

Image makeThruster() {
  constexpr int kFW = 178, kFH = 50, kFrames = 4;
  Image img(kFW, kFH * kFrames);
  for (int f = 0; f < kFrames; ++f) {
    // Each frame samples the turbulence at another time, and the flame length breathes.
    const float time = float(f) * 1.7f;
    const float reach = 0.86f + 0.1f * std::sin(float(f) * 2.1f);
    for (int y = 0; y < kFH; ++y)
      for (int x = 0; x < kFW; ++x) {
        // t runs from 0 at the nozzle (right end) to 1 at the tip of the tail (left).
        float t = (kFW - (x + 0.5f)) / (kFW * reach);
        if (t > 1.0f) continue;
        float dy = (y + 0.5f) - kFH * 0.5f;
        float turb = fbm2(x * 0.045f + time * 3.0f, y * 0.12f + time, 101, 3);
        float half = 16.0f * std::pow(1.0f - t, 0.55f) * (0.85f + 0.25f * turb) + 1.0f;
        float across = std::exp(-(dy * dy) / (2.0f * half * half * 0.30f));
        float along = std::pow(1.0f - t, 1.4f);
        float heat = across * along * (1.05f + 0.35f * turb);
        // A tight white-hot core near the nozzle.
        heat += 0.5f * std::exp(-(dy * dy) / 18.0f) * std::pow(1.0f - t, 6.0f);
        // The frame's top and bottom rows stay clear so stacked frames never touch.
        heat *= smoothstep(0.0f, 4.0f, std::min(float(y), float(kFH - 1 - y)));
        img.over(x, y + f * kFH, flame(heat));
      }
  }
  return img;
}

namespace {

// Sparks thrown out from a blast centre: directions, speeds and lengths, fixed by a seed.
struct Spark {
  float angle, speed, len;
};

std::vector<Spark> makeSparks(uint64_t seed, int count) {
  Rng rng(seed);
  std::vector<Spark> sparks;
  for (int i = 0; i < count; ++i)
    sparks.push_back({rng.range(0, kTau), rng.range(0.55f, 1.0f), rng.range(0.15f, 0.35f)});
  return sparks;
}

// Draws the sparks at `reach` pixels out at full speed, fading with `bright`.
void drawSparks(Image& cell, Vec2 c, const std::vector<Spark>& sparks, float reach, float bright, float thickness) {
  const Box box{0, 0, cell.width(), cell.height()};
  for (const Spark& s : sparks) {
    Vec2 dir{std::cos(s.angle), std::sin(s.angle)};
    float r = reach * s.speed;
    Vec2 a = c + dir * (r * (1.0f - s.len)), b = c + dir * r;
    glow(
        cell, box, [a, b, thickness](Vec2 p) { return sdSegment(p, a, b, thickness); },
        [bright](Vec2) { return scaled(rgb(1.0f, 0.85f, 0.5f), bright); });
  }
}

// Copies a cell into the sheet, leaving its one-pixel border clear so neighbours never bleed.
void placeCell(Image& sheet, const Image& cell, int ox, int oy) {
  for (int y = 1; y < cell.height() - 1; ++y)
    for (int x = 1; x < cell.width() - 1; ++x) sheet.over(ox + x, oy + y, cell.at(x, y));
}

}  // namespace

Image makeExplosion() {
  constexpr int kCell = 64, kGrid = 4, kFrames = 16;
  Image img(kCell * kGrid, kCell * kGrid);
  const auto sparks = makeSparks(0xE5, 18);
  for (int k = 0; k < kFrames; ++k) {
    const float t = float(k) / float(kFrames - 1);
    const Vec2 c{kCell / 2.0f, kCell / 2.0f};
    // Swells fast, then drifts outwards as it burns out.
    const float radius = 6.0f + 22.0f * (1.0f - std::pow(1.0f - t, 3.0f));
    // Fire burns out over the first three rows; the last row is drifting, thinning smoke.
    const float fire = clamp01(1.2f - t * 1.4f);
    const float fade = t < 0.72f ? 1.0f : clamp01(1.0f - (t - 0.72f) / 0.3f);
    Image cell(kCell, kCell);
    for (int y = 0; y < kCell; ++y)
      for (int x = 0; x < kCell; ++x) {
        Vec2 p{x + 0.5f, y + 0.5f};
        Vec2 o = p - c;
        // Billows: turbulence that grows coarser as the cloud expands.
        float n = fbm3(o.x * 0.11f * 28.0f / (radius + 6.0f), o.y * 0.11f * 28.0f / (radius + 6.0f), t * 2.0f, 202, 4);
        float d = length(o) / radius + n * 0.45f;
        float density = smoothstep(1.0f, 0.6f, d) * fade;
        if (density <= 0.0f) continue;
        float heat = fire * (1.2f - d) * (1.0f + 0.6f * n) * 1.5f;
        float soot = 0.22f + 0.14f * (n + 0.5f);
        Rgba smoke = rgb(soot, soot * 0.93f, soot * 0.88f);
        Rgba col = mix(smoke, opaque(flame(heat)), clamp01(heat * 2.2f));
        cell.over(x, y, scaled(col, density * (0.75f + 0.25f * clamp01(heat * 3.0f))));
      }
    // A bright shock ring and a scatter of sparks while the blast is young.
    if (t < 0.4f) {
      float ring = 6.0f + 50.0f * t, bright = 1.0f - t / 0.4f;
      glow(
          cell, {0, 0, kCell, kCell}, [c, ring](Vec2 p) { return std::fabs(length(p - c) - ring) - 0.8f; },
          [bright](Vec2) { return scaled(rgb(1.0f, 0.9f, 0.7f), 0.6f * bright); });
    }
    if (t < 0.55f) drawSparks(cell, c, sparks, 10.0f + 42.0f * t, 1.0f - t / 0.55f, 0.55f);
    placeCell(img, cell, (k % kGrid) * kCell, (k / kGrid) * kCell);
  }
  return img;
}

Image makeHitPuff() {
  constexpr int kCell = 45, kPerRow = 6, kFrames = 32;
  Image img(280, 275);
  const auto sparks = makeSparks(0x9FF, 14);
  for (int k = 0; k < kFrames; ++k) {
    // The last frame still shows a wisp; the cell after it stays empty.
    const float t = float(k) / float(kFrames);
    const Vec2 c{kCell / 2.0f, kCell / 2.0f};
    const float grow = 1.0f - std::pow(1.0f - t, 2.5f);
    const float radius = 4.0f + 16.0f * grow;
    const float alpha = std::pow(1.0f - t, 1.2f);
    Image cell(kCell, kCell);
    // Dust: a lumpy cloud of lit rock powder, hot in its middle while the hit is fresh.
    for (int y = 0; y < kCell; ++y)
      for (int x = 0; x < kCell; ++x) {
        Vec2 p{x + 0.5f, y + 0.5f};
        float n = fbm3(p.x * 0.2f, p.y * 0.2f, t * 3.0f, 303, 3);
        float d = length(p - c) / radius + n * 0.35f;
        float dens = smoothstep(1.0f, 0.55f, d) * alpha;
        if (dens <= 0) continue;
        float hot = clamp01((1.0f - t * 3.0f) * (1.3f - d));
        // Lit from the upper left like the rocks.
        float lit = 0.8f + 0.35f * clamp01(((c.x - p.x) + (c.y - p.y)) / (radius * 1.4f));
        Rgba dust = rgb(0.66f * lit + 0.1f * n, 0.58f * lit + 0.08f * n, 0.48f * lit);
        cell.over(x, y, scaled(mix(dust, opaque(flame(0.7f + hot)), hot), dens));
      }
    // Sparks fly out ahead of the dust and die early.
    if (t < 0.65f) drawSparks(cell, c, sparks, 6.0f + 18.0f * grow, 1.0f - t / 0.65f, 0.6f);
    placeCell(img, cell, (k % kPerRow) * kCell, (k / kPerRow) * kCell);
  }
  return img;
}

Image makeLaser() {
  constexpr int kW = 117, kH = 67;
  Image img(kW, kH);
  const float cy = kH / 2.0f;
  const float tail = 12.0f, head = kW - 12.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Vec2 p{x + 0.5f, y + 0.5f};
      // The bolt thickens towards its head (right) and thins to a point at its tail.
      float along = clamp01((p.x - tail) / (head - tail));
      float width = 1.0f + 2.6f * std::sqrt(along);
      float d = std::max(sdSegment(p, {tail, cy}, {head, cy}, 0) - width, 0.0f);
      // A wide coloured glow falling off to nothing, a hot sheath and a white core.
      float halo = std::exp(-d / 6.0f) * (0.45f + 0.35f * along);
      float sheath = std::exp(-d * d / 10.0f);
      float core = clamp01(1.0f - d);
      float edge = smoothstep(0, 8, std::min(float(x), float(kW - 1 - x))) *
                   smoothstep(0, 8, std::min(float(y), float(kH - 1 - y)));
      Rgba c = scaled(rgb(1.0f, 0.1f, 0.16f), clamp01(halo));
      c = mix(c, rgb(1.0f, 0.35f, 0.35f), sheath * 0.85f);
      c = mix(c, rgb(1.0f, 0.96f, 0.94f), core);
      img.at(x, y) = scaled(c, edge);
    }
  return img;
}

}  // namespace assetgen
