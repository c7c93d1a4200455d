// The player's ship from above, nose to the right. It is drawn at a fifth of this size, so the
// shapes are bold, outlined thickly and lit simply; fine detail would vanish.
#include <vector>

#include "assets.h"
#include "shading.h"

namespace assetgen {
namespace {

constexpr int kW = 347, kH = 394;
constexpr float kMidY = kH / 2.0f;
constexpr float kOutline = 7.0f;  // about 1.4 pixels once drawn in play
const Rgba kInk = rgb(0.04f, 0.05f, 0.08f);

// Mirrors points given for the upper half about the ship's axis, closing the outline.
std::vector<Vec2> mirrored(const std::vector<Vec2>& upper) {
  std::vector<Vec2> all = upper;
  for (auto it = upper.rbegin(); it != upper.rend(); ++it)
    if (it->y != kMidY) all.push_back({it->x, 2 * kMidY - it->y});
  return all;
}

Box whole() { return {0, 0, kW, kH}; }

// A part: dark outline first, then the lit surface inside it.
void part(Image& img, const Sdf& sdf, Rgba base, float bevel) {
  paint(
      img, whole(), [&](Vec2 p) { return sdf(p) - kOutline * 0.5f; }, [&](Vec2) { return kInk; });
  paint(
      img, whole(), [&](Vec2 p) { return sdf(p) + kOutline * 0.5f; },
      [&](Vec2 p) { return bevelled(sdf, p, base, bevel); });
}

}  // namespace

Image makeSpaceship() {
  Image img(kW, kH);

  // Swept wings reaching back to the full width of the hull's back edge.
  const std::vector<Vec2> wing = mirrored({{18, 10}, {70, 10}, {258, 174}, {258, kMidY}});
  Sdf wings = [wing](Vec2 p) { return sdPolygon(p, wing); };
  // Wing root cut-outs at the back give the delta a notched trailing edge.
  const std::vector<Vec2> notch = mirrored({{0, 96}, {64, 120}, {64, kMidY}, {0, kMidY}});
  Sdf wingShape = [wings, notch](Vec2 p) { return std::max(wings(p), -sdPolygon(p, notch)); };
  const Rgba hullGrey = rgb(0.62f, 0.66f, 0.72f);
  part(img, wingShape, hullGrey, 30);

  // Red stripes near the wing tips, wide enough to survive the down-scaling.
  for (float dir : {-1.0f, 1.0f}) {
    std::vector<Vec2> stripe = {{104, 84}, {126, 84}, {190, 142}, {168, 142}};
    for (Vec2& v : stripe) v.y = kMidY + dir * (kMidY - v.y);
    paint(
        img, whole(), [stripe](Vec2 p) { return sdPolygon(p, stripe); }, [](Vec2) { return rgb(0.85f, 0.16f, 0.12f); });
  }

  // Retro pods on the wings, their nozzles facing forward.
  for (float dir : {-1.0f, 1.0f}) {
    float y = kMidY + dir * (kMidY - 47);
    Sdf pod = [y](Vec2 p) { return sdSegment(p, {44, y}, {126, y}, 11); };
    part(img, pod, rgb(0.45f, 0.48f, 0.55f), 8);
    paint(
        img, whole(),
        [y](Vec2 p) {
          return sdEllipse(p, {128, y}, 5, 8);
        },
        [](Vec2) { return rgb(0.12f, 0.1f, 0.1f); });
  }

  // Fuselage: long, tapering to the nose point.
  const std::vector<Vec2> body = mirrored({{14, 140}, {190, 146}, {290, 172}, {339, kMidY}});
  Sdf fuselage = [body](Vec2 p) { return sdPolygon(p, body); };
  part(img, fuselage, rgb(0.78f, 0.80f, 0.85f), 26);

  // Engine block at the back with two nozzles, where the main flames come out.
  Sdf engine = [](Vec2 p) {
    Vec2 q{std::max(std::fabs(p.x - 52) - 36, 0.0f), std::max(std::fabs(p.y - kMidY) - 64, 0.0f)};
    return length(q) - 8;
  };
  part(img, engine, rgb(0.40f, 0.42f, 0.48f), 14);
  for (float dy : {-30.0f, 30.0f}) {
    Sdf nozzle = [dy](Vec2 p) { return sdEllipse(p, {24, kMidY + dy}, 13, 24); };
    part(img, nozzle, rgb(0.25f, 0.25f, 0.28f), 6);
    paint(
        img, whole(),
        [dy](Vec2 p) {
          return sdEllipse(p, {21, kMidY + dy}, 7, 15);
        },
        [dy](Vec2 p) {
          return mix(rgb(1.0f, 0.55f, 0.2f), rgb(0.5f, 0.1f, 0.05f), clamp01(std::fabs(p.y - kMidY - dy) / 15));
        });
  }

  // A dark spine and panel lines along the fuselage.
  for (float dy : {-22.0f, 22.0f})
    stroke(
        img, whole(),
        [dy](Vec2 p) {
          return sdSegment(p, {96, kMidY + dy}, {196, kMidY + dy * 0.8f}, 0);
        },
        4, scaled(kInk, 0.7f));

  // Cockpit canopy: glassy blue with a bright reflection towards the light.
  Sdf canopy = [](Vec2 p) { return sdEllipse(p, {250, kMidY}, 46, 24); };
  part(img, canopy, rgb(0.18f, 0.42f, 0.78f), 16);
  paint(
      img, whole(),
      [](Vec2 p) {
        return sdEllipse(p, {240, kMidY - 9}, 22, 6);
      },
      [](Vec2) { return rgb(0.80f, 0.92f, 1.0f, 0.85f); });

  // Nose cone accent.
  const std::vector<Vec2> tip = mirrored({{305, 180}, {339, kMidY}});
  paint(
      img, whole(), [tip](Vec2 p) { return sdPolygon(p, tip) + 1; }, [](Vec2) { return rgb(0.85f, 0.16f, 0.12f); });
  return img;
}

}  // namespace assetgen
