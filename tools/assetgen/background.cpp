// The star field behind the game. It is tiled over the play area, so every feature wraps round the
// picture's edges: the haze uses periodic noise and stars are drawn at wrapped coordinates.
#include <vector>

#include "assets.h"
#include "noise.h"

namespace assetgen {
namespace {

constexpr int kW = 1920, kH = 1080;
// Coarsest noise lattice: a whole number of cells across and down, so the noise wraps; the cells
// are nearly square (240 x 216 pixels).
constexpr int kCellsX = 8, kCellsY = 5;

Rgba haze(float x, float y) {
  float u = x * kCellsX / kW, v = y * kCellsY / kH;
  // Two large, soft clouds of different hue, thinned by a ridged mask so they read as wisps.
  float a = fbm2(u, v, 11, 5, 0.55f, kCellsX, kCellsY) * 0.5f + 0.5f;
  float b = fbm2(u, v, 23, 5, 0.55f, kCellsX, kCellsY) * 0.5f + 0.5f;
  float wisp = 1.0f - std::fabs(fbm2(u * 2, v * 2, 37, 4, 0.5f, kCellsX * 2, kCellsY * 2));
  a = smoothstep(0.45f, 0.9f, a) * wisp;
  b = smoothstep(0.5f, 0.92f, b) * wisp;
  Rgba c = rgb(0.006f, 0.008f, 0.018f);
  c.r += a * 0.095f + b * 0.020f;
  c.g += a * 0.025f + b * 0.050f;
  c.b += a * 0.105f + b * 0.090f;
  return c;
}

// A soft round star with an optional four-point glint, added at wrapped positions.
void star(Image& img, float cx, float cy, float radius, Rgba colour, float spikes) {
  int reach = int(std::ceil(radius * 3.0f + spikes * 10.0f)) + 1;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      int px = int(std::floor(cx)) + dx, py = int(std::floor(cy)) + dy;
      float ox = px + 0.5f - cx, oy = py + 0.5f - cy;
      float d2 = ox * ox + oy * oy;
      float k = std::exp(-d2 / (2.0f * radius * radius));
      if (spikes > 0) {
        float along = std::exp(-std::fabs(ox) / (spikes * 3.0f)) * std::exp(-oy * oy / 0.5f) +
                      std::exp(-std::fabs(oy) / (spikes * 3.0f)) * std::exp(-ox * ox / 0.5f);
        k += along * 0.35f;
      }
      if (k < 0.002f) continue;
      int wx = ((px % kW) + kW) % kW, wy = ((py % kH) + kH) % kH;
      img.add(wx, wy, scaled(colour, k));
    }
}

Rgba starColour(Rng& rng) {
  float pick = rng.uniform();
  if (pick < 0.05f) return rgb(1.0f, 0.62f, 0.40f);  // orange giants
  if (pick < 0.08f) return rgb(1.0f, 0.45f, 0.45f);  // red dwarfs
  if (pick < 0.14f) return rgb(0.55f, 0.70f, 1.0f);  // hot blue stars
  if (pick < 0.17f) return rgb(1.0f, 0.92f, 0.60f);  // yellow
  float t = rng.uniform() * 0.25f;
  return rgb(0.85f + t * 0.15f, 0.88f + t * 0.1f, 1.0f);
}

}  // namespace

Image makeBackground() {
  Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) img.at(x, y) = haze(x + 0.5f, y + 0.5f);

  Rng rng(0xB6A11);
  struct Layer {
    int count;
    float rMin, rMax, bMin, bMax, spikes;
  };
  // Many faint pin-pricks, fewer clear stars, a handful of bright ones with glints.
  const Layer layers[] = {
      {5200, 0.35f, 0.55f, 0.10f, 0.35f, 0},
      {900, 0.5f, 0.8f, 0.35f, 0.8f, 0},
      {110, 0.8f, 1.2f, 0.8f, 1.2f, 0},
      {16, 1.1f, 1.6f, 1.2f, 1.6f, 1.0f},
  };
  for (const Layer& l : layers)
    for (int i = 0; i < l.count; ++i) {
      float x = rng.range(0, kW), y = rng.range(0, kH);
      float r = rng.range(l.rMin, l.rMax), b = rng.range(l.bMin, l.bMax);
      Rgba c = starColour(rng);
      star(img, x, y, r, scaled(c, b), l.spikes);
    }

  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Rgba& p = img.at(x, y);
      p.a = 1.0f;
    }
  return img;
}

}  // namespace assetgen
