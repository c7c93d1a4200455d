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
  float meanRadius, bumpiness;
  Rgba tint;
  std::vector<Crater> craters;
};

Rock makeRock(uint32_t seed, float meanRadius, float bumpiness, Rgba tint, int craterCount) {
  Rock rock{seed, meanRadius, bumpiness, tint, {}};
  Rng rng(seed);
  for (int i = 0; i < craterCount; ++i) {
    float a = rng.range(0, kTau), d = std::sqrt(rng.uniform()) * meanRadius * 0.78f;
    float r = rng.range(4.0f, 13.0f) * (i < 2 ? 1.5f : 1.0f);
    rock.craters.push_back({d * std::cos(a), d * std::sin(a), r, rng.range(0.35f, 0.6f)});
  }
  return rock;
}

// Outline radius in the rock's own frame: lumpy but never past 57.5 px, so it stays inside the
// cell the game reads.
float outline(const Rock& rock, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  float n = fbm2(c * 1.3f + 5.0f, s * 1.3f + 5.0f, rock.seed, 3, 0.5f);
  return std::min(rock.meanRadius + rock.bumpiness * n, 57.0f);
}

// Surface height at a point of the rock's own frame (pixels); negative outside.
float height(const Rock& rock, Vec2 q) {
  float r = length(q);
  float edge = outline(rock, std::atan2(q.y, q.x));
  float s = r / edge;
  if (s >= 1.0f) return -1.0f;
  float h = edge * std::sqrt(1.0f - s * s) * 0.8f;
  h += 2.2f * fbm2(q.x * 0.07f, q.y * 0.07f, rock.seed + 7, 4, 0.55f);
  for (const Crater& c : rock.craters) {
    float d = length(q - Vec2{c.x, c.y}) / c.r;
    if (d < 1.0f)
      h -= c.r * c.depth * (1.0f - d * d);
    else if (d < 1.5f)
      h += c.r * c.depth * 0.35f * (1.0f - (d - 1.0f) / 0.5f) * (d - 1.0f) / 0.5f * 4.0f * 0.25f;
  }
  return h;
}

// Surface colour in the rock's own frame: mottled minerals, darker crater floors.
Rgba albedo(const Rock& rock, Vec2 q) {
  float m = fbm2(q.x * 0.045f, q.y * 0.045f, rock.seed + 13, 4, 0.6f);
  float speck = fbm2(q.x * 0.35f, q.y * 0.35f, rock.seed + 17, 2, 0.5f);
  float k = 0.85f + 0.25f * m + 0.08f * speck;
  for (const Crater& c : rock.craters)
    if (length(q - Vec2{c.x, c.y}) < c.r) k *= 0.86f;
  return rgb(rock.tint.r * k, rock.tint.g * k, rock.tint.b * k);
}

Vec2 rotate(Vec2 p, float a) {
  float c = std::cos(a), s = std::sin(a);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

void drawRock(Image& img, int x0, int y0, const Rock& rock, float angle) {
  // Light from the upper left and a little in front.
  const float lx = -0.55f, ly = -0.6f, lz = 0.58f;
  for (int y = 0; y < 127; ++y)
    for (int x = 0; x < 127; ++x) {
      int sx = x0 + x, sy = y0 + y;
      if (!img.inside(sx, sy)) continue;
      Vec2 p{x + 0.5f - kCentreX, y + 0.5f - kCentreY};
      if (length(p) > 59.0f) continue;
      // The texture turns with the rock: sample it in the rock's frame.
      auto h = [&](Vec2 sp) { return height(rock, rotate(sp, -angle)); };
      Vec2 q = rotate(p, -angle);
      float r = length(q);
      float edgeDist = outline(rock, std::atan2(q.y, q.x)) - r;
      float cover = clamp01(edgeDist + 0.5f);
      if (cover <= 0) continue;
      float h0 = h(p);
      float hx = h({p.x + 1, p.y}), hy = h({p.x, p.y + 1});
      // Past the rim the height is undefined; lean the normal outwards there instead.
      float gx = hx < 0 ? -p.x / std::max(r, 1.0f) * 3.0f : hx - h0;
      float gy = hy < 0 ? -p.y / std::max(r, 1.0f) * 3.0f : hy - h0;
      if (h0 < 0) {
        gx = p.x / std::max(r, 1.0f) * 3.0f;
        gy = p.y / std::max(r, 1.0f) * 3.0f;
      }
      float nx = -gx, ny = -gy, nz = 1.0f;
      float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
      float diffuse = std::max(0.0f, (nx * lx + ny * ly + nz * lz) / nl);
      float light = 0.12f + 0.95f * diffuse;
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
      makeRock(4001, 51.0f, 7.0f, rgb(0.56f, 0.50f, 0.45f), 9),
      makeRock(4002, 49.0f, 9.0f, rgb(0.50f, 0.47f, 0.50f), 7),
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
      float k = smoothstep(0.0f, 10.0f, float(kSheetW - x)) * smoothstep(0.0f, 10.0f, float(kSheetH - y));
      if (k < 1.0f) img.at(x, y) = scaled(img.at(x, y), k);
    }
  return img;
}

}  // namespace assetgen
