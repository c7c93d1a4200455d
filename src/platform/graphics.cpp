// Image, GeoM and Path: the drawing interface of graphics.h on the renderer of gfx_internal.h.
#include "platform/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/gl_internal.h"

namespace quelar::platform {

using namespace gfx;

// ---- GeoM -----------------------------------------------------------------------------------------

void GeoM::Concat(const GeoM& o) {
  // The result is the matrix product o * this, built in a temporary because every line still reads
  // the old members, and o may be this very object.
  GeoM r;
  r.a = o.a * a + o.b * c;
  r.b = o.a * b + o.b * d;
  r.c = o.c * a + o.d * c;
  r.d = o.c * b + o.d * d;
  r.tx = o.a * tx + o.b * ty + o.tx;
  r.ty = o.c * tx + o.d * ty + o.ty;
  *this = r;
}

// Equal to Concat with a pure translation: it applies last, so only tx and ty change.
void GeoM::Translate(double x, double y) {
  tx += x;
  ty += y;
}

// Goes through Concat so that the translation already present is scaled too: Translate(10, 0) and
// then Scale(2, 2) leaves tx at 20.
void GeoM::Scale(double x, double y) {
  GeoM s;
  s.a = x;
  s.d = y;
  Concat(s);
}

void GeoM::Rotate(double theta) {
  GeoM r;
  const double cs = std::cos(theta), sn = std::sin(theta);
  r.a = cs;
  r.b = -sn;
  r.c = sn;
  r.d = cs;
  Concat(r);
}

void GeoM::Apply(double x, double y, double* outX, double* outY) const {
  *outX = a * x + b * y + tx;
  *outY = c * x + d * y + ty;
}

// ---- Image ----------------------------------------------------------------------------------------

Image Image::New(int w, int h) {
  Image img;
  w = std::max(w, 1);
  h = std::max(h, 1);
  img.tex_ = std::make_shared<Texture>(w, h);
  img.bounds_ = Rect{0, 0, w, h};
  return img;
}

Image Image::NewScaled(int w, int h, double scale) {
  if (!(scale > 0) || scale == 1) return New(w, h);
  w = std::max(w, 1);
  h = std::max(h, 1);
  Image img = New(static_cast<int>(std::lround(w * scale)), static_cast<int>(std::lround(h * scale)));
  img.tex_->lw = w;
  img.tex_->lh = h;
  img.tex_->view.scale = scale;
  return img;
}

int Image::Width() const {
  if (tex_ && tex_->lw) return tex_->lw;
  return bounds_.Width();
}

int Image::Height() const {
  // Tests lw, not lh, as Width does: the two are set together and are then at least 1.
  if (tex_ && tex_->lw) return tex_->lh;
  return bounds_.Height();
}

PixelView Image::View() const { return tex_ && tex_->lw ? tex_->view : PixelView{}; }

Image Image::NewLike() const {
  if (tex_ && tex_->lw) return NewScaled(tex_->lw, tex_->lh, tex_->view.scale);
  return New(Width(), Height());
}

Image Image::SubImage(Rect r) const {
  Image img;
  if (!tex_) return img;
  img.tex_ = tex_;
  // r is cut in the texture's coordinates, not relative to this image's corner: bounds (10, 10,
  // 20, 20) and r (0, 0, 15, 15) give (10, 10, 15, 15).
  Rect c{std::max(r.x0, bounds_.x0), std::max(r.y0, bounds_.y0), std::min(r.x1, bounds_.x1),
         std::min(r.y1, bounds_.y1)};
  // A rectangle that misses the bounds would come out with a negative size; it collapses to an
  // empty one instead.
  if (c.x1 < c.x0) c.x1 = c.x0;
  if (c.y1 < c.y0) c.y1 = c.y0;
  img.bounds_ = c;
  return img;
}

// A texture whose truth is on the GPU is cleared there; any other is changed in its CPU pixels
// and, if already uploaded, sent again.
void Image::Fill(RGBA col) {
  if (!tex_ || Width() <= 0 || Height() <= 0) return;
  Texture& t = *tex_;
  if (t.lw) EnsureTarget(t);  // a finer canvas is only ever filled on the GPU
  if (t.window) {
    FlushDrawing();
    ResolveWindowClear(false);
  }
  const uint8_t p[4] = {Premultiply(col.r, col.a), Premultiply(col.g, col.a), Premultiply(col.b, col.a), col.a};
  // Queued draws that involve this texture were issued against its present pixels, so they are
  // submitted before those change.
  if (BatchUses(t)) FlushDrawing();
  if (t.gpuTruth()) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    // glClear obeys the scissor box, which is what keeps the fill of a sub-image inside its
    // bounds.
    SetScissor(ClipFor(t, bounds_), t.window, t.h);
    glClearColor(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  // An uploaded picture has dropped its CPU pixels. They are fetched back first, as the fill may
  // cover only part of them and the whole picture is uploaded again below.
  PullPixels(t);
  if (t.pixels.empty()) t.pixels.assign(static_cast<size_t>(t.w) * t.h * 4, 0);
  for (int y = bounds_.y0; y < bounds_.y1; y++) {
    uint8_t* row = &t.pixels[(static_cast<size_t>(y) * t.w + bounds_.x0) * 4];
    for (int x = 0; x < bounds_.Width(); x++) std::memcpy(row + x * 4, p, 4);
  }
  // PlaceForReading uploads only a picture that has no place yet, so a change to one already
  // placed must be sent here. In an atlas page, ox and oy put it back inside its padding.
  if (t.page || t.tex) {
    glBindTexture(GL_TEXTURE_2D, t.page ? t.page->tex : t.tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, t.ox, t.oy, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE, t.pixels.data());
  }
}

// Reading and writing one texture in one draw is undefined in GL, so such a draw reads a copy.
Image Image::CopyOfTexture() const {
  Image whole;
  whole.tex_ = tex_;
  // Takes in the whole texture rather than this image's bounds, so that callers can cut the copy
  // with the bounds of the original source.
  whole.bounds_ = Rect{0, 0, tex_->w, tex_->h};
  Image copy = New(tex_->w, tex_->h);
  DrawImageOptions op;
  op.blend = Blend::Copy;
  copy.DrawImage(whole, op);
  return copy;
}

// Queues one quad: the source is given a place to be read from, the transform is carried into
// target pixels, and Enqueue takes the result.
void Image::DrawImage(const Image& src, const DrawImageOptions& op) {
  if (!tex_ || src.IsNull() || src.Width() <= 0 || src.Height() <= 0) return;
  if (src.tex_->window) return;  // what is shown cannot be read back as a picture
  if (src.tex_ == tex_) {
    // The copy has a texture of its own, so this calls itself only once.
    DrawImage(CopyOfTexture().SubImage(src.bounds_), op);
    return;
  }
  float clamp[4];
  const Source where = PrepareDraw(*tex_, *src.tex_, src.bounds_, clamp);
  const float col[4] = {op.colorScale.r, op.colorScale.g, op.colorScale.b, op.colorScale.a};
  GeoM m = op.geoM;
  // The view comes last, so geoM works in logical units: a translation of 10 on a canvas with
  // scale 1.5 and originX 4 lands at pixel 19.
  m.Concat(ViewGeoM(*tex_));
  const auto v = QuadVertices(m, src.Width(), src.Height(), col, clamp);
  // An opaque picture at full opacity covers what is under it whatever the blend: copying spares
  // the rasteriser reading the target.
  Blend blend = op.blend;
  if (blend == Blend::SourceOver && src.tex_->opaque && op.colorScale.a == 1) blend = Blend::Copy;
  // A whole texture of its own needs no clamping beyond the sampler's.
  const Texture& st = *src.tex_;
  const bool plain =
      !st.page && src.bounds_.x0 == 0 && src.bounds_.y0 == 0 && src.bounds_.x1 == st.w && src.bounds_.y1 == st.h;
  Enqueue(tex_, bounds_, where, SourceRef(src.tex_), op.filter, blend, v, kQuadIndices, plain);
}

void Image::DrawTriangles(std::span<const Vertex> vertices, std::span<const uint16_t> indices, const Image& src,
                          const DrawTrianglesOptions& op) {
  if (!tex_ || src.IsNull() || src.Width() <= 0 || src.Height() <= 0) return;
  // Leftover indices that make no whole triangle are dropped: 8 indices draw 2 triangles.
  const size_t n = indices.size() / 3 * 3;
  if (n == 0 || src.tex_->window) return;
  for (size_t i = 0; i < n; i++) {
    if (indices[i] >= vertices.size()) return;  // a malformed mesh draws nothing
  }
  if (src.tex_ == tex_) {
    DrawTriangles(vertices, indices, CopyOfTexture().SubImage(src.bounds_), op);
    return;
  }
  float clamp[4];
  const Source where = PrepareDraw(*tex_, *src.tex_, src.bounds_, clamp);
  std::vector<float> v;
  v.reserve(vertices.size() * kFloatsPerVertex);
  const GeoM view = ViewGeoM(*tex_);
  for (const Vertex& vx : vertices) {
    // Vertex colours are straight alpha: an opaque white source gives exactly (r, g, b, a).
    const float col[4] = {vx.r * vx.a, vx.g * vx.a, vx.b * vx.a, vx.a};
    double x = 0, y = 0;
    // Destinations go from logical units to target pixels, and source coordinates move by the
    // picture's place in its texture: with ox at 34, srcX 3 reads column 37.
    view.Apply(vx.dstX, vx.dstY, &x, &y);
    PushVertex(v, static_cast<float>(x), static_cast<float>(y), vx.srcX + static_cast<float>(where.ox),
               vx.srcY + static_cast<float>(where.oy), col, clamp);
  }
  std::vector<uint32_t> idx(indices.begin(), indices.begin() + static_cast<ptrdiff_t>(n));

  if (op.fillRule == FillRule::FillAll) {
    Enqueue(tex_, bounds_, where, SourceRef(src.tex_), op.filter, op.blend, v, idx);
    return;
  }

  // A fan that covers every point once (a convex polygon, the usual case) fills the same under
  // either rule, without the stencil's two passes.
  if (FanCoversOnce(v, idx)) {
    Enqueue(tex_, bounds_, where, SourceRef(src.tex_), op.filter, op.blend, v, idx);
    return;
  }
  Texture& t = *tex_;
  if (!t.window) {
    FillEvenOdd(t, ClipFor(t, bounds_), where, op, v, idx);
    return;
  }
  // The window has no stencil: the shape is filled on a canvas of its size that has one, which
  // is then laid over the window. What the fill leaves transparent is left alone, so a Copy
  // blend acts as SourceOver here.
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (size_t i = 0; i < v.size(); i += kFloatsPerVertex) {
    x0 = std::min(x0, v[i]), x1 = std::max(x1, v[i]);
    y0 = std::min(y0, v[i + 1]), y1 = std::max(y1, v[i + 1]);
  }
  // The box is rounded outwards, so partly covered edge pixels have room, and cut to the window,
  // so the canvas never exceeds it. A shape from x 2.3 to 7.1 takes columns 2 to 8, a width of 6.
  const int bx0 = std::max(0, static_cast<int>(std::floor(x0)));
  const int by0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int bx1 = std::min(t.w, static_cast<int>(std::ceil(x1)));
  const int by1 = std::min(t.h, static_cast<int>(std::ceil(y1)));
  if (bx1 <= bx0 || by1 <= by0) return;
  // Shifts the shape to the canvas's own corner; the quad below is translated by bx0 and by0 to
  // bring it back.
  for (size_t i = 0; i < v.size(); i += kFloatsPerVertex) {
    v[i] -= static_cast<float>(bx0);
    v[i + 1] -= static_cast<float>(by0);
  }
  Image shape = Image::New(bx1 - bx0, by1 - by0);
  Texture& st = *shape.tex_;
  EnsureTarget(st);
  FillEvenOdd(st, Rect{}, where, op, v, idx);
  const Source placed = PlaceForReading(st);
  float shapeRect[4];
  ClampRect(placed, shape.bounds_, shapeRect);
  // White, because the vertex colours have already gone into the fill. Canvas and window pixels
  // match one to one, so Nearest is enough.
  const float col[4] = {1, 1, 1, 1};
  const auto quad =
      QuadVertices(GeoM{1, 0, 0, 1, static_cast<double>(bx0), static_cast<double>(by0)}, st.w, st.h, col, shapeRect);
  Enqueue(tex_, bounds_, placed, shape.tex_, Filter::Nearest, Blend::SourceOver, quad, kQuadIndices, true);
}

namespace {

// The logical screen of a finer canvas: the pixel under the centre of each logical pixel.
void ReadFinerCanvas(const Texture& t, std::vector<uint8_t>& out) {
  if (!t.gpuTruth()) return;  // never drawn: all transparent
  // Draws still queued are not in the framebuffer yet, and glReadPixels would miss them.
  FlushDrawing();
  if (t.window) ResolveWindowClear(false);
  const Rect c = ContentRect(t);
  const int cw = c.Width(), ch = c.Height();
  if (cw <= 0 || ch <= 0) return;
  std::vector<uint8_t> px(static_cast<size_t>(cw) * ch * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  // GL counts the window's rows from the bottom: with t.h at 720 and content from y 30 to 680, the
  // read starts at row 40. The rows then arrive bottom first, which the loop undoes.
  glReadPixels(c.x0, t.window ? t.h - c.y1 : c.y0, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  for (int y = 0; y < t.lh; y++) {
    // At scale 1.5, logical rows 0, 1 and 2 take pixel rows 0, 2 and 3. The limit matters when the
    // content size was rounded down: 4 rows at scale 0.6 make 2 pixel rows, and y = 3 gives 2.1,
    // held to row 1.
    int py = std::min(ch - 1, static_cast<int>((y + 0.5) * t.view.scale));
    if (t.window) py = ch - 1 - py;
    for (int x = 0; x < t.lw; x++) {
      const int pxx = std::min(cw - 1, static_cast<int>((x + 0.5) * t.view.scale));
      std::memcpy(&out[(static_cast<size_t>(y) * t.lw + x) * 4], &px[(static_cast<size_t>(py) * cw + pxx) * 4], 4);
    }
  }
}

}  // namespace

// Reads from wherever the current pixels are: a framebuffer, an uploaded texture or CPU memory. An
// image with none of these keeps the zeros of out and so reads as transparent.
std::vector<uint8_t> Image::ReadPixels() const {
  std::vector<uint8_t> out;
  if (!tex_) return out;
  const int w = Width(), h = Height();
  out.assign(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0) * 4, 0);
  if (out.empty()) return out;
  const Texture& t = *tex_;
  if (t.lw) {
    ReadFinerCanvas(t, out);
  } else if (t.gpuTruth()) {
    FlushDrawing();
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glReadPixels(bounds_.x0, bounds_.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  } else if (t.onGPU) {
    ReadUploaded(t, bounds_.x0, bounds_.y0, w, h, out.data());
  } else if (!t.pixels.empty()) {
    for (int y = 0; y < h; y++) {
      std::memcpy(&out[static_cast<size_t>(y) * w * 4],
                  &t.pixels[(static_cast<size_t>(y + bounds_.y0) * t.w + bounds_.x0) * 4], static_cast<size_t>(w) * 4);
    }
  }
  // Undoes the premultiplication, rounding to nearest: 64 at alpha 128 becomes (16320 + 64) / 128
  // = 128. A channel greater than its alpha would pass 255 and is capped; alpha 0 has no colour to
  // recover and must not be divided by.
  for (size_t i = 0; i < out.size(); i += 4) {
    const int a = out[i + 3];
    for (int c = 0; c < 3; c++) {
      out[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255, (out[i + c] * 255 + a / 2) / a));
    }
  }
  return out;
}

std::vector<uint8_t> Image::ReadFinePixels(int* w, int* h) const {
  if (!tex_ || !tex_->lw || tex_->window) {
    *w = tex_ ? Width() : 0;
    *h = tex_ ? Height() : 0;
    return ReadPixels();
  }
  const Texture& t = *tex_;
  const Rect c = ContentRect(t);
  *w = c.Width();
  *h = c.Height();
  std::vector<uint8_t> px(static_cast<size_t>(std::max(*w, 0)) * std::max(*h, 0) * 4, 0);
  if (px.empty() || !t.gpuTruth()) return px;
  FlushDrawing();
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  // No row flip is needed, as the window was sent to ReadPixels above.
  glReadPixels(c.x0, c.y0, *w, *h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  for (size_t i = 0; i < px.size(); i += 4) {
    const int a = px[i + 3];
    for (int k = 0; k < 3; k++) {
      px[i + k] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255, (px[i + k] * 255 + a / 2) / a));
    }
  }
  return px;
}

// ---- Path -----------------------------------------------------------------------------------------

void Path::MoveTo(float x, float y) { subpaths_.push_back({{x, y}}); }

void Path::LineTo(float x, float y) {
  // A path that starts without MoveTo begins at this point.
  if (subpaths_.empty()) subpaths_.push_back({});
  subpaths_.back().push_back({x, y});
}

void Path::AppendVerticesAndIndicesForFilling(std::vector<Vertex>* vertices, std::vector<uint16_t>* indices) const {
  for (const auto& sp : subpaths_) {
    // Fewer than three points enclose no area, so they add neither vertices nor indices.
    if (sp.size() < 3) continue;
    // The lists may already hold other shapes, so indices count from the vertices present now.
    const size_t base = vertices->size();
    if (base + sp.size() > 65536) return;  // 16-bit indices cannot reach further
    for (const auto& [x, y] : sp) {
      Vertex v;
      v.dstX = x;
      v.dstY = y;
      vertices->push_back(v);
    }
    // A square gives (0, 1, 2) and (0, 2, 3), and n points give n - 2 triangles. In a concave
    // outline the fan's triangles may overlap or reach outside it; FillRule::EvenOdd in
    // DrawTriangles sorts that out.
    for (size_t i = 2; i < sp.size(); i++) {
      indices->push_back(static_cast<uint16_t>(base));
      indices->push_back(static_cast<uint16_t>(base + i - 1));
      indices->push_back(static_cast<uint16_t>(base + i));
    }
  }
}

namespace gl_internal {

Image WindowScreen(int fbWidth, int fbHeight, int w, int h, const PixelView& view) {
  Image img = Image::New(fbWidth, fbHeight);
  Texture& t = *img.texture();
  // Marks the image as one that draws refuse as a source and that even-odd fills reach through a
  // separate canvas.
  t.window = true;
  // Kept at 1 or more because Width, Height and View take an lw of 0 to mean an ordinary image.
  // bounds_ keeps the framebuffer's size, bars included.
  t.lw = std::max(w, 1);
  t.lh = std::max(h, 1);
  t.view = view;
  return img;
}

}  // namespace gl_internal

}  // namespace quelar::platform
