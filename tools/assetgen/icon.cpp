// The desktop icon: the game's own ship climbing to the upper right out of a rounded patch of
// deep space, its engines lit. Drawn for each size on its own, so small icons stay crisp.
#include <algorithm>
#include <cmath>

#include "assets.h"
#include "shading.h"

namespace assetgen {
namespace {

// Bilinear sample of a premultiplied picture; transparent outside it.
Rgba sample(const Image& img, float x, float y) {
  x -= 0.5f;
  y -= 0.5f;
  int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  float fx = x - float(x0), fy = y - float(y0);
  auto at = [&](int xx, int yy) { return img.inside(xx, yy) ? img.at(xx, yy) : Rgba{}; };
  return mix(mix(at(x0, y0), at(x0 + 1, y0), fx), mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), fx), fy);
}

// A rounded square of half-size h and corner radius r about c.
float sdRoundedSquare(Vec2 p, Vec2 c, float h, float r) {
  Vec2 q{std::max(std::fabs(p.x - c.x) - (h - r), 0.0f), std::max(std::fabs(p.y - c.y) - (h - r), 0.0f)};
  float inside = std::min(std::max(std::fabs(p.x - c.x), std::fabs(p.y - c.y)) - (h - r), 0.0f);
  return length(q) + inside - r;
}

}  // namespace

Image makeIcon(const Image& ship, int size) {
  Image img(size, size);
  const float s = float(size);
  const Vec2 centre{s / 2, s / 2};
  const float half = s * 0.47f;
  Sdf patch = [=](Vec2 p) { return sdRoundedSquare(p, centre, half, s * 0.2f); };

  // Deep space: a blue-violet glow towards the upper right fading to near black.
  paint(img, {0, 0, size, size}, patch, [=](Vec2 p) {
    float t = clamp01(length(p - Vec2{s * 0.7f, s * 0.3f}) / (s * 0.95f));
    return ramp({rgb(0.20f, 0.16f, 0.42f), rgb(0.07f, 0.07f, 0.20f), rgb(0.02f, 0.02f, 0.06f)}, t);
  });
  // Stars, fewer and larger on small icons so they survive.
  Rng rng(0x1c0);
  int stars = size < 64 ? 5 : 14;
  for (int i = 0; i < stars; ++i) {
    Vec2 c{rng.range(0.12f, 0.88f) * s, rng.range(0.12f, 0.88f) * s};
    float r = std::max(0.6f, s / 110.0f) * rng.range(0.7f, 1.3f);
    glow(
        img, {0, 0, size, size}, [=](Vec2 p) { return std::max(length(p - c) - r, patch(p)); },
        [](Vec2) { return rgb(0.85f, 0.9f, 1.0f, 0.9f); });
  }

  // The ship, nose up and to the right, over the lower left to upper right diagonal.
  const float angle = -kPi / 4;
  const float scale = s * 0.74f / float(std::max(ship.width(), ship.height()));
  const Vec2 at{s * 0.53f, s * 0.47f};
  const float ca = std::cos(angle), sa = std::sin(angle);
  const Vec2 shipCentre{ship.width() / 2.0f, ship.height() / 2.0f};
  // Where a point of the ship picture lands on the icon.
  auto place = [&](Vec2 q) {
    Vec2 d = (q - shipCentre) * scale;
    return Vec2{at.x + d.x * ca - d.y * sa, at.y + d.x * sa + d.y * ca};
  };

  // Exhaust flames behind the two nozzles, along the ship's axis.
  const Vec2 axis{ca, sa};
  for (float dy : {-30.0f, 30.0f}) {
    Vec2 nozzle = place({14, ship.height() / 2.0f + dy});
    Vec2 tail = nozzle - axis * (s * 0.16f);
    float width = s * 0.035f;
    glow(
        img, {0, 0, size, size}, [=](Vec2 p) { return std::max(sdSegment(p, nozzle, tail, 0) - width, patch(p)); },
        [=](Vec2 p) { return fireColour(1.0f - clamp01(length(p - nozzle) / length(tail - nozzle))); });
  }

  // Four by four samples per pixel, turned back into the ship picture.
  constexpr int kSub = 4;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      Rgba sum;
      for (int j = 0; j < kSub; ++j)
        for (int i = 0; i < kSub; ++i) {
          Vec2 d = Vec2{x + (i + 0.5f) / kSub, y + (j + 0.5f) / kSub} - at;
          Vec2 q{(d.x * ca + d.y * sa) / scale + shipCentre.x, (-d.x * sa + d.y * ca) / scale + shipCentre.y};
          Rgba c = sample(ship, q.x, q.y);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
        }
      img.over(x, y, scaled(sum, 1.0f / (kSub * kSub)));
    }

  // A thin light rim holds the patch together on dark panels.
  stroke(img, {0, 0, size, size}, patch, std::max(1.0f, s / 96.0f), rgb(0.55f, 0.6f, 0.95f, 0.55f));
  return img;
}

}  // namespace assetgen
