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
        float half = 19.0f * std::pow(1.0f - t, 0.55f) * (0.85f + 0.25f * turb) + 1.0f;
        float across = std::exp(-(dy * dy) / (2.0f * half * half * 0.30f));
        float along = std::pow(1.0f - t, 1.4f);
        float heat = across * along * (1.05f + 0.35f * turb);
        // A tight white-hot core near the nozzle.
        heat += 0.5f * std::exp(-(dy * dy) / 18.0f) * std::pow(1.0f - t, 6.0f);
        img.over(x, y + f * kFH, flame(heat));
      }
  }
  return img;
}

Image makeExplosion() {
  constexpr int kCell = 64, kGrid = 4, kFrames = 16;
  Image img(kCell * kGrid, kCell * kGrid);
  for (int k = 0; k < kFrames; ++k) {
    const float t = float(k) / float(kFrames - 1);
    const int ox = (k % kGrid) * kCell, oy = (k / kGrid) * kCell;
    const float radius = 5.0f + 24.0f * (1.0f - std::pow(1.0f - t, 2.2f));
    // Fire burns out over the first three rows; the last row is mostly drifting smoke.
    const float fire = clamp01(1.15f - t * 1.25f);
    const float fade = t < 0.75f ? 1.0f : clamp01((1.0f - t) / 0.25f * 0.9f + 0.1f);
    for (int y = 0; y < kCell; ++y)
      for (int x = 0; x < kCell; ++x) {
        float px = x + 0.5f - kCell / 2.0f, py = y + 0.5f - kCell / 2.0f;
        float n = fbm3(px * 0.09f, py * 0.09f, t * 2.5f, 202, 4);
        float d = std::sqrt(px * px + py * py) / radius + n * 0.35f;
        float density = smoothstep(1.0f, 0.55f, d) * fade;
        if (density <= 0.0f || x == 0 || y == 0 || x == kCell - 1 || y == kCell - 1) continue;
        float heat = fire * (1.15f - d) * (1.0f + 0.5f * n);
        Rgba smoke = rgb(0.22f + 0.1f * n, 0.2f + 0.08f * n, 0.19f + 0.06f * n);
        Rgba c = mix(smoke, opaque(flame(heat * 1.4f)), clamp01(heat * 2.0f));
        img.over(ox + x, oy + y, scaled(c, density));
      }
  }
  return img;
}

Image makeHitPuff() {
  constexpr int kCell = 45, kPerRow = 6, kFrames = 32;
  Image img(280, 275);
  Rng rng(0x9FF);
  struct Spark {
    float angle, speed, len;
  };
  std::vector<Spark> sparks;
  for (int i = 0; i < 14; ++i) sparks.push_back({rng.range(0, kTau), rng.range(0.6f, 1.0f), rng.range(2.0f, 4.0f)});

  for (int k = 0; k < kFrames; ++k) {
    const float t = float(k) / float(kFrames - 1);
    const int ox = (k % kPerRow) * kCell, oy = (k / kPerRow) * kCell;
    const Vec2 c{kCell / 2.0f, kCell / 2.0f};
    const float grow = 1.0f - std::pow(1.0f - t, 2.0f);
    const float radius = 3.0f + 15.0f * grow;
    const float alpha = std::pow(1.0f - t, 1.3f);
    Image cell(kCell, kCell);
    // Dust: a soft, lumpy cloud, brighter in its middle while the hit is fresh.
    for (int y = 1; y < kCell - 1; ++y)
      for (int x = 1; x < kCell - 1; ++x) {
        Vec2 p{x + 0.5f, y + 0.5f};
        float n = fbm3(p.x * 0.18f, p.y * 0.18f, t * 3.0f, 303, 3);
        float d = length(p - c) / radius + n * 0.3f;
        float dens = smoothstep(1.0f, 0.3f, d) * alpha;
        if (dens <= 0) continue;
        float hot = clamp01((1.0f - t * 2.5f) * (1.0f - d));
        Rgba dust = rgb(0.55f + 0.1f * n, 0.48f + 0.08f * n, 0.40f, dens * 0.8f);
        cell.over(x, y, mix(dust, scaled(flame(0.6f + hot), dens), hot));
      }
    // Sparks fly out ahead of the dust and die early.
    if (t < 0.6f)
      for (const Spark& s : sparks) {
        Vec2 dir{std::cos(s.angle), std::sin(s.angle)};
        float r = (4.0f + 17.0f * grow) * s.speed;
        Vec2 a = c + dir * (r - s.len * (1.0f - t)), b = c + dir * r;
        float bright = 1.0f - t / 0.6f;
        glow(cell, {0, 0, kCell, kCell}, [a, b](Vec2 p) { return sdSegment(p, a, b, 0.6f); },
             [bright](Vec2) { return scaled(rgb(1.0f, 0.85f, 0.45f), bright); });
      }
    // Keep a clear pixel border so neighbours never bleed into each other.
    for (int y = 1; y < kCell - 1; ++y)
      for (int x = 1; x < kCell - 1; ++x) img.over(ox + x, oy + y, cell.at(x, y));
  }
  return img;
}

Image makeLaser() {
  constexpr int kW = 117, kH = 67;
  Image img(kW, kH);
  const float cy = kH / 2.0f;
  const Vec2 a{14, cy}, b{kW - 14.0f, cy};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Vec2 p{x + 0.5f, y + 0.5f};
      float d = std::max(sdSegment(p, a, b, 0), 0.0f);
      // Wide coloured glow falling off to nothing, a narrower hot sheath and a white core.
      float halo = std::exp(-d / 7.5f) * 0.55f;
      float sheath = std::exp(-d * d / 18.0f);
      float core = clamp01(3.2f - d);
      float fadeEdge = smoothstep(0, 6, std::min(float(x), float(kW - 1 - x))) * smoothstep(0, 6, std::min(float(y), float(kH - 1 - y)));
      Rgba c = scaled(rgb(1.0f, 0.12f, 0.18f), halo);
      c = mix(c, rgb(1.0f, 0.45f, 0.45f), sheath * 0.8f);
      c = mix(c, rgb(1.0f, 0.95f, 0.95f), core);
      img.at(x, y) = scaled(c, fadeEdge);
    }
  return img;
}

}  // namespace assetgen
