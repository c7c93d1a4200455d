#include "shading.h"

namespace assetgen {

Rgba ramp(const std::vector<Rgba>& stops, float t) {
  t = clamp01(t) * float(stops.size() - 1);
  size_t i = size_t(t);
  if (i >= stops.size() - 1) return stops.back();
  return mix(stops[i], stops[i + 1], t - float(i));
}

Rgba fireColour(float heat) {
  static const std::vector<Rgba> stops = {
      rgb(0.35f, 0.02f, 0.0f, 0.0f), rgb(0.75f, 0.10f, 0.02f, 0.75f), rgb(1.0f, 0.42f, 0.05f, 0.95f),
      rgb(1.0f, 0.78f, 0.25f, 1.0f), rgb(1.0f, 0.97f, 0.80f, 1.0f),
  };
  return ramp(stops, heat);
}

Rgba bevelled(const Sdf& sdf, Vec2 p, Rgba base, float bevel) {
  float d = sdf(p);
  float e = 0.75f;
  Vec2 g{sdf({p.x + e, p.y}) - sdf({p.x - e, p.y}), sdf({p.x, p.y + e}) - sdf({p.x, p.y - e})};
  float gl = length(g);
  if (gl > 1e-6f) g = g * (1.0f / gl);
  // Tilt is strongest at the edge and flat a bevel's width inside.
  float tilt = 1.0f - clamp01(-d / bevel);
  // The outward normal leans away from the light on the lower right.
  const Vec2 light{-0.6f, -0.8f};
  float lit = 0.78f + 0.45f * tilt * dot(g, light);
  lit = std::max(lit, 0.25f);
  return {base.r * lit, base.g * lit, base.b * lit, base.a};
}

}  // namespace assetgen
