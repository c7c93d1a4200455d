// The meteor sheet: two rocks, each turning through 32 cells. The rock's outline, craters and
// surface texture turn with it, while the light stays fixed on screen (from the upper left), so the
// frames read as a rock spinning in place.
#include <vector>

#include "assets.h"
#include "noise.h"

namespace assetgen {
namespace {

constexpr int kSheetW = 997, kSheetH = 999;
constexpr int kPitch = 128, kCols = 8, kRowsPerRock = 4;
// Where the game places a cell's rectangle and the point it turns the rectangle about.
constexpr float kCentreX = 58.5f, kCentreY = 63.5f;
constexpr int kSecondRockY = 508;

struct Crater {
  float x, y, r, depth;
};

struct Rock {
  uint32_t seed;
  float meanRadius, oblong, axis, bumpiness;
  Rgba tint;
  std::vector<Crater> craters;
};

Rock makeRock(uint32_t seed, float meanRadius, float oblong, Rgba tint, int craterCount) {
  Rng rng(seed);
  Rock rock{seed, meanRadius, oblong, rng.range(0, kPi), 4.0f, tint, {}};
  for (int i = 0; i < craterCount; ++i) {
    float a = rng.range(0, kTau), d = std::sqrt(rng.uniform()) * meanRadius * 0.8f;
    // A couple of big basins, the rest small pocks.
    float r = i < 2 ? rng.range(11.0f, 15.0f) : rng.range(3.5f, 8.0f);
    rock.craters.push_back({d * std::cos(a), d * std::sin(a), r, rng.range(0.25f, 0.4f)});
  }
  return rock;
}

// Outline radius in the rock's own frame: an oblong, lumpy potato that never reaches past 57 px, so
// it stays inside the cell the game reads.
float outline(const Rock& rock, float angle) {
  float n = fbm2(std::cos(angle) * 1.2f + 5.0f, std::sin(angle) * 1.2f + 5.0f, rock.seed, 2, 0.5f);
  float r = rock.meanRadius * (1.0f + rock.oblong * std::cos(2.0f * (angle - rock.axis))) + rock.bumpiness * n;
  return std::min(r, 57.0f);
}

// Relief on top of the rock's overall roundness: rough ground and craters with raised rims.
float relief(const Rock& rock, Vec2 q) {
  float h = 1.6f * fbm2(q.x * 0.09f, q.y * 0.09f, rock.seed + 7, 4, 0.55f);
  for (const Crater& c : rock.craters) {
    float d = length(q - Vec2{c.x, c.y}) / c.r;
    float rim = c.r * c.depth * 0.3f;
    if (d < 1.0f)
      h += c.r * c.depth * (d * d - 1.0f) + rim;
    else if (d < 1.5f)
      h += rim * (1.0f - smoothstep(1.0f, 1.5f, d));
  }
  return h;
}

// Surface colour in the rock's own frame: mottled minerals, darker crater floors.
Rgba albedo(const Rock& rock, Vec2 q) {
  float m = fbm2(q.x * 0.04f, q.y * 0.04f, rock.seed + 13, 3, 0.6f);
  float speck = fbm2(q.x * 0.4f, q.y * 0.4f, rock.seed + 17, 2, 0.5f);
  float k = 0.9f + 0.3f * m + 0.1f * speck;
  for (const Crater& c : rock.craters) {
    float d = length(q - Vec2{c.x, c.y}) / c.r;
    if (d < 1.0f) k *= 0.82f + 0.18f * d;
  }
  return rgb(rock.tint.r * k, rock.tint.g * k, rock.tint.b * k);
}

Vec2 rotate(Vec2 p, float a) {
  float c = std::cos(a), s = std::sin(a);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

void drawRock(Image& img, int x0, int y0, const Rock& rock, float angle) {
  // Light from the upper left and a little in front, the same for every cell.
  const float lx = -0.58f, ly = -0.56f, lz = 0.59f;
  const float sphere = 62.0f;
  for (int y = 0; y < 127; ++y)
    for (int x = 0; x < 127; ++x) {
      int sx = x0 + x, sy = y0 + y;
      if (!img.inside(sx, sy)) continue;
      Vec2 p{x + 0.5f - kCentreX, y + 0.5f - kCentreY};
      float r = length(p);
      if (r > 58.5f) continue;
      // Shape and texture turn with the rock: sample them in the rock's own frame.
      Vec2 q = rotate(p, -angle);
      float edgeDist = outline(rock, std::atan2(q.y, q.x)) - r;
      float cover = clamp01(edgeDist + 0.5f);
      if (cover <= 0) continue;
      // A broad dome, tilted by the relief, rolling over towards the outline near the edge.
      float h0 = relief(rock, q);
      Vec2 g = rotate({relief(rock, q + Vec2{1, 0}) - h0, relief(rock, q + Vec2{0, 1}) - h0}, angle);
      float nz = std::sqrt(std::max(sphere * sphere - r * r, 1.0f));
      float nx = p.x - g.x * nz * 0.9f, ny = p.y - g.y * nz * 0.9f;
      float roll = smoothstep(9.0f, 0.0f, edgeDist);
      Vec2 out = p * (1.0f / std::max(r, 1.0f));
      float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx = lerp(nx / nl, out.x, roll * 0.8f);
      ny = lerp(ny / nl, out.y, roll * 0.8f);
      nz = lerp(nz / nl, 0.15f, roll * 0.8f);
      nl = std::sqrt(nx * nx + ny * ny + nz * nz);
      float diffuse = std::max(0.0f, (nx * lx + ny * ly + nz * lz) / nl);
      float light = 0.10f + 1.15f * diffuse;
      Rgba c = albedo(rock, q);
      c = {c.r * light, c.g * light, c.b * light, 1.0f};
      img.over(sx, sy, scaled(c, cover));
    }
}

// The angle of a cell. Each row's first column is shown only when a meteor first appears; after
// that the game plays columns 1-7 of each row in turn. Columns 1-7 therefore step evenly through a
// full turn over the four rows, and column 0 sits half a step before column 1, so that in the
// sheet's own order every cell still turns a little further than the one before.
float cellAngle(int row, int col) {
  const float step = kTau / float(kRowsPerRock * (kCols - 1));
  float index = col == 0 ? float(row * (kCols - 1)) - 0.5f : float(row * (kCols - 1) + col - 1);
  return index * step;
}

}  // namespace

Image makeMeteorSheet() {
  Image img(kSheetW, kSheetH);
  const Rock rocks[2] = {
      makeRock(4001, 49.0f, 0.12f, rgb(0.62f, 0.54f, 0.46f), 14),
      makeRock(4002, 47.0f, 0.16f, rgb(0.52f, 0.52f, 0.56f), 11),
  };
  for (int v = 0; v < 2; ++v)
    for (int row = 0; row < kRowsPerRock; ++row)
      for (int col = 0; col < kCols; ++col) {
        int x0 = col * kPitch, y0 = row * kPitch + (v == 0 ? 0 : kSecondRockY);
        drawRock(img, x0, y0, rocks[v], cellAngle(row, col));
      }
  // The last column and row of cells reach past the sheet and are cut at its edge; fade the rock
  // into the cut so it never shows a hard straight edge.
  for (int y = 0; y < kSheetH; ++y)
    for (int x = 0; x < kSheetW; ++x) {
      float k = smoothstep(1.0f, 10.0f, float(kSheetW - x)) * smoothstep(1.0f, 10.0f, float(kSheetH - y));
      if (k < 1.0f) img.at(x, y) = scaled(img.at(x, y), k);
    }
  return img;
}

}  // namespace assetgen
