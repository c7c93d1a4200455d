// Images and drawing, in the manner of a small 2D framework.
//
// An Image is a handle to pixels: a decoded picture, a sub-image view into another image, or a
// canvas that can be drawn onto (the screen is one). Pixels are stored with premultiplied alpha.
// Images may be made before the window and its GL context exist (start-up decodes every picture
// first); their GPU side is created on first use inside Draw.
//
// Drawing is batched: consecutive draws that share the source texture, the target, the filter
// and the blend become one GL draw call. Small decoded pictures share atlas textures so that
// draws of different pictures still batch. Triangles with the even-odd rule are filled through
// the stencil buffer.
//
// A canvas may be finer than its logical size (the screen in a large window is): draws into it
// keep logical coordinates and land through its pixel view, so pictures and text are rasterised
// at the canvas's own resolution. Width and Height are always logical.
//
// Transforms follow the framework convention: each Translate, Scale or Rotate applies after the
// ones already in the GeoM. Rotate(t) maps (x, y) to (x cos t - y sin t, x sin t + y cos t), so a
// positive angle turns clockwise on the y-down screen.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace quelar::platform {

// Affine transform: x' = a*x + b*y + tx, y' = c*x + d*y + ty.
struct GeoM {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  void Translate(double x, double y);
  void Scale(double x, double y);
  void Rotate(double theta);
  void Concat(const GeoM& other);  // this, then other
  void Apply(double x, double y, double* outX, double* outY) const;
};

// Per-channel factors applied to premultiplied colour.
struct ColorScale {
  float r = 1, g = 1, b = 1, a = 1;
  void Scale(float rr, float gg, float bb, float aa) {
    r *= rr;
    g *= gg;
    b *= bb;
    a *= aa;
  }
  // Scales the alpha of premultiplied colour: every channel goes down with it.
  void ScaleAlpha(float f) {
    r *= f;
    g *= f;
    b *= f;
    a *= f;
  }
};

enum class Filter { Nearest, Linear };
enum class Blend { SourceOver, Copy };
enum class FillRule { FillAll, EvenOdd };

struct DrawImageOptions {
  GeoM geoM;
  ColorScale colorScale;
  Filter filter = Filter::Nearest;
  Blend blend = Blend::SourceOver;
};

// A vertex of DrawTriangles: destination in target pixels, source in pixels of the source image
// (its own coordinates, sub-image offset included), and a colour scale.
struct Vertex {
  float dstX = 0, dstY = 0;
  float srcX = 0, srcY = 0;
  float r = 1, g = 1, b = 1, a = 1;
};

struct DrawTrianglesOptions {
  FillRule fillRule = FillRule::FillAll;
  Filter filter = Filter::Nearest;
  Blend blend = Blend::SourceOver;
};

// Colour of text and fills: red, green, blue, opacity, 0-255, not premultiplied.
struct RGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
};

// Where a canvas's logical coordinates land in its pixels: (x, y) goes to
// (originX + x * scale, originY + y * scale). Whole numbers for the origin keep pixels aligned.
struct PixelView {
  double scale = 1;
  int originX = 0, originY = 0;
};

class Texture;  // the shared pixel store behind images; defined in the implementation

class Image {
 public:
  Image() = default;  // a null image; only assignment and IsNull are valid on it

  // A new image of w x h transparent pixels, usable as a draw target.
  static Image New(int w, int h);
  // A canvas of logical size w x h whose pixels are `scale` times finer: round(w * scale) x
  // round(h * scale) pixels.
  static Image NewScaled(int w, int h, double scale);
  // Decodes PNG bytes (any colour type libpng reads). The error holds the decoder's message.
  static Result<Image> FromPNG(std::span<const uint8_t> bytes);
  // From straight-alpha RGBA8 pixels, row-major, w*h*4 bytes.
  static Image FromRGBA(int w, int h, std::span<const uint8_t> pixels);

  bool IsNull() const { return !tex_; }
  int Width() const;
  int Height() const;
  // How logical coordinates map to this image's pixels; scale 1 and origin 0 unless it is a finer
  // canvas.
  PixelView View() const;
  // A new transparent canvas of this one's logical size at its resolution, origin 0 (cross-fades
  // draw each scene onto one).
  Image NewLike() const;
  // The rectangle of this image in its texture's coordinates; (0,0,w,h) for a whole image.
  const Rect& Bounds() const { return bounds_; }

  // A view of r (in this image's coordinates, cut to its bounds); no pixels are copied.
  Image SubImage(Rect r) const;

  // Sets every pixel of the image (its bounds only) to c.
  void Fill(RGBA c);
  void Clear() { Fill(RGBA{0, 0, 0, 0}); }

  void DrawImage(const Image& src, const DrawImageOptions& op);
  void DrawTriangles(std::span<const Vertex> vertices, std::span<const uint16_t> indices, const Image& src,
                     const DrawTrianglesOptions& op);

  // Straight-alpha RGBA8 pixels of the image's bounds, row-major. Flushes pending draws. For
  // tests and screenshots; slow. A finer canvas answers its logical size, one pixel sampled at
  // the centre of each logical pixel.
  std::vector<uint8_t> ReadPixels() const;
  // A finer canvas's pixels at its own resolution (*w x *h), as a window of that size shows them
  // (screenshots at a display's size). Any other image answers ReadPixels and its logical size.
  std::vector<uint8_t> ReadFinePixels(int* w, int* h) const;

  const std::shared_ptr<Texture>& texture() const { return tex_; }

 private:
  // A copy of the whole texture behind this image, for a draw whose source is its own target.
  Image CopyOfTexture() const;

  std::shared_ptr<Texture> tex_;
  Rect bounds_;
};

// A path of straight lines, turned into a fan of triangles for filling.
class Path {
 public:
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  // Appends one vertex per point (destination = the point) and the fan (first, i-1, i) of each
  // subpath. Source coordinates and colours are left at their defaults for the caller to set.
  void AppendVerticesAndIndicesForFilling(std::vector<Vertex>* vertices, std::vector<uint16_t>* indices) const;

 private:
  std::vector<std::vector<std::pair<float, float>>> subpaths_;
};

// Counters of the renderer, for benchmarks and tests.
struct RenderStats {
  int64_t drawCalls = 0;  // GL draw calls since the last reset
  int64_t flushes = 0;
};
RenderStats GetRenderStats();
void ResetRenderStats();
// Submits every pending batch to GL (without waiting for the GPU).
void FlushDrawing();
// Waits until GL has finished all submitted work (glFinish); benchmarks use it to measure
// the rasteriser apart from submission.
void FinishGPU();

}  // namespace quelar::platform
