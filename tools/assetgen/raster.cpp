/*
 * Shapes are drawn by sampling a distance function at pixel centres, turning the distance into
 * coverage and blending the shaded colour into the image. paint and glow share cover and differ
 * only in the Image member they pass to it, while stroke reshapes the distance and goes through
 * paint. Colours stay premultiplied floats until writePng divides by alpha, rounds to bytes and
 * hands the rows to libpng.
 */
#include "raster.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace assetgen {

void Image::over(int x, int y, Rgba c) {
  if (!inside(x, y)) return;
  Rgba& d = at(x, y);
  float k = 1.0f - c.a;
  d = {c.r + d.r * k, c.g + d.g * k, c.b + d.b * k, c.a + d.a * k};
}

// Colour sums may pass 1 and are clamped only on export. Alpha combines as 0.5 with 0.5 giving
// 0.75, so it approaches 1 without passing it.
void Image::add(int x, int y, Rgba c) {
  if (!inside(x, y)) return;
  Rgba& d = at(x, y);
  d.r += c.r;
  d.g += c.g;
  d.b += c.b;
  d.a = d.a + c.a - d.a * c.a;
}

namespace {

template <class Fn>
void visit(const Image& img, Box b, Fn fn) {
  int x0 = std::max(b.x0, 0), y0 = std::max(b.y0, 0);
  int x1 = std::min(b.x1, img.width()), y1 = std::min(b.y1, img.height());
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) fn(x, y, Vec2{x + 0.5f, y + 0.5f});
}

// Blends `shade`, weighted by how much of each pixel lies inside `sdf`, with `blend`.
void cover(Image& img, Box box, const Sdf& sdf, const Shader& shade, void (Image::*blend)(int, int, Rgba)) {
  visit(img, box, [&](int x, int y, Vec2 p) {
    // Coverage is 1 from half a pixel inside, 0.5 on the edge and 0 from half a pixel outside, so
    // a box must reach that far beyond the shape.
    float k = clamp01(0.5f - sdf(p));
    if (k > 0) (img.*blend)(x, y, scaled(shade(p), k));
  });
}

}  // namespace

void paint(Image& img, Box box, const Sdf& sdf, const Shader& shade) { cover(img, box, sdf, shade, &Image::over); }

void glow(Image& img, Box box, const Sdf& sdf, const Shader& shade) { cover(img, box, sdf, shade, &Image::add); }

// The absolute value folds inside onto outside: with w = 4, points 1 pixel either side of the edge
// both give -1.
void stroke(Image& img, Box box, const Sdf& sdf, float w, Rgba colour) {
  paint(
      img, box, [&](Vec2 p) { return std::fabs(sdf(p)) - w * 0.5f; }, [&](Vec2) { return colour; });
}

float sdEllipse(Vec2 p, Vec2 c, float rx, float ry) {
  // Scaled circle distance, corrected by the gradient length: close enough near the edge.
  Vec2 q{(p.x - c.x) / rx, (p.y - c.y) / ry};
  float k = length(q);
  // At the centre the gradient vanishes and the division below would fail, so the distance to the
  // nearest edge is returned directly.
  if (k < 1e-6f) return -std::min(rx, ry);
  Vec2 g{q.x / rx, q.y / ry};
  return (k - 1.0f) * k / length(g);
}

float sdSegment(Vec2 p, Vec2 a, Vec2 b, float r) {
  Vec2 pa = p - a, ba = b - a;
  // Clamping the projection to the segment rounds off both ends with radius r. The points a and b
  // must differ, since their squared distance is the divisor.
  float h = clamp01(dot(pa, ba) / dot(ba, ba));
  return length(pa - ba * h) - r;
}

float sdPolygon(Vec2 p, const std::vector<Vec2>& v) {
  // Squared distances are compared and the root is taken once at the end. The polygon needs at
  // least one point, and neighbouring points must differ.
  float d = dot(p - v[0], p - v[0]);
  float s = 1.0f;
  // j trails i by one and starts at the last point, so the closing edge is handled first.
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
    Vec2 e = v[j] - v[i], w = p - v[i];
    Vec2 b = w - e * clamp01(dot(w, e) / dot(e, e));
    d = std::min(d, dot(b, b));
    // Each edge crossed by a horizontal ray from p flips the sign, in either winding. One end
    // compares with >= and the other with <, so a vertex level with p is not counted twice.
    bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
  }
  return s * std::sqrt(d);
}

namespace {

uint8_t toByte(float v) { return uint8_t(std::lround(clamp01(v) * 255.0f)); }

// Owns the file and libpng structures. Members stay null until acquired, so a throw at any stage
// of writePng releases just what exists.
struct PngWriter {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

// Kept apart from anything with a destructor: libpng reports errors by longjmp.
bool encode(PngWriter& wr, int w, int h, png_bytep* rows) {
  // A libpng error in the calls below jumps back here with a nonzero value, so this must be set
  // before them and in this same frame.
  if (setjmp(png_jmpbuf(wr.png))) return false;
  png_init_io(wr.png, wr.file);
  png_set_IHDR(wr.png, wr.info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(wr.png, 9);
  png_write_info(wr.png, wr.info);
  png_write_image(wr.png, rows);
  png_write_end(wr.png, nullptr);
  return true;
}

}  // namespace

void writePng(const std::string& path, const Image& img) {
  const int w = img.width(), h = img.height();
  std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba& c = img.at(x, y);
      uint8_t* o = &bytes[(size_t(y) * size_t(w) + size_t(x)) * 4];
      float a = clamp01(c.a);
      uint8_t ab = toByte(a);
      // Tested before the division, since alpha may be 0; alpha under about 0.002 also rounds to
      // byte 0.
      if (ab == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;  // keep fully transparent pixels clean for filtering
        continue;
      }
      // PNG stores straight colour: premultiplied red 0.25 at alpha 0.5 becomes 0.5, byte 128.
      // Glows can exceed their alpha, and toByte clamps them.
      o[0] = toByte(c.r / a);
      o[1] = toByte(c.g / a);
      o[2] = toByte(c.b / a);
      o[3] = ab;
    }
  // The rows point into bytes, which must not be resized until encode returns.
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[size_t(y)] = &bytes[size_t(y) * size_t(w) * 4];

  PngWriter wr;
  wr.file = std::fopen(path.c_str(), "wb");
  if (!wr.file) throw GenError("cannot open " + path + " for writing");
  wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!wr.png) throw GenError("libpng: cannot create a writer");
  wr.info = png_create_info_struct(wr.png);
  if (!wr.info) throw GenError("libpng: cannot create an info struct");
  if (!encode(wr, w, h, rows.data())) throw GenError("libpng failed while writing " + path);
  // Output may still sit in the stdio buffer, so a full disk can first show up here; the
  // destructor ignores the result of fclose.
  if (std::fflush(wr.file) != 0 || std::ferror(wr.file)) throw GenError("error while writing " + path);
}

}  // namespace assetgen
