// A tiny raster: float RGBA pixels with premultiplied alpha, shapes given as signed distance
// functions (negative inside) so every edge gets a one-pixel antialiased ramp for free.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common.h"

namespace assetgen {

// Premultiplied colour: r, g, b already carry the alpha.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// A straight (not premultiplied) colour, the way colours are written down.
inline Rgba rgb(float r, float g, float b, float a = 1.0f) { return {r * a, g * a, b * a, a}; }
inline Rgba scaled(Rgba c, float k) { return {c.r * k, c.g * k, c.b * k, c.a * k}; }
inline Rgba mix(Rgba x, Rgba y, float t) {
  return {lerp(x.r, y.r, t), lerp(x.g, y.g, t), lerp(x.b, y.b, t), lerp(x.a, y.a, t)};
}

struct Vec2 {
  float x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(dot(a, a)); }

class Image {
 public:
  Image(int w, int h) : w_(w), h_(h), px_(size_t(w) * size_t(h)) {}
  int width() const { return w_; }
  int height() const { return h_; }
  Rgba& at(int x, int y) { return px_[size_t(y) * size_t(w_) + size_t(x)]; }
  const Rgba& at(int x, int y) const { return px_[size_t(y) * size_t(w_) + size_t(x)]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

  // Porter-Duff "over" of a premultiplied colour.
  void over(int x, int y, Rgba c);
  // Light that adds up (flames, glows); alpha grows towards 1 with it.
  void add(int x, int y, Rgba c);

 private:
  int w_, h_;
  std::vector<Rgba> px_;
};

// A region of pixels to visit: [x0, x1) x [y0, y1), clipped to the image by the painters.
struct Box {
  int x0, y0, x1, y1;
};

using Sdf = std::function<float(Vec2)>;
using Shader = std::function<Rgba(Vec2)>;

// Paints `shade` wherever `sdf` < 0, antialiased over one pixel at the boundary.
void paint(Image& img, Box box, const Sdf& sdf, const Shader& shade);
// The same but adds light instead of covering.
void glow(Image& img, Box box, const Sdf& sdf, const Shader& shade);
// An outline of width `w` centred on the boundary of `sdf`.
void stroke(Image& img, Box box, const Sdf& sdf, float w, Rgba colour);

// Distance functions (negative inside).
float sdEllipse(Vec2 p, Vec2 c, float rx, float ry);
float sdSegment(Vec2 p, Vec2 a, Vec2 b, float r);
float sdPolygon(Vec2 p, const std::vector<Vec2>& poly);

// Writes an 8-bit RGBA PNG, not interlaced, with no time stamp, so equal images give equal files.
void writePng(const std::string& path, const Image& img);

}  // namespace assetgen
