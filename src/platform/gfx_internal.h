// The renderer's inner parts, shared by its sources and nothing else: the pixel store behind an
// Image (gfx_texture.cpp: atlas pages, textures, uploads and read-backs), the shader programs
// (gfx_program.cpp), the batch of pending draws and the fills (gfx_batch.cpp). Game code never
// includes this; it draws through graphics.h.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/gl_internal.h"
#include "platform/graphics.h"

namespace quelar::platform {

namespace gfx {

// The driver fills a page's storage whole, used or not, so pages are kept small: a 2048 page
// held 16 MB for 5 MB of pictures. Pictures up to kAtlasMaxSide on a side share pages; larger
// ones (the meteor sheet, the background) get a texture of their own, which is as large as they
// are and batches just as well, since each is drawn from alone.
constexpr int kAtlasPageSize = 1024;
constexpr int kAtlasMaxSide = 512;
// Glyphs and other tiny pictures share smaller pages of their own: a screen of text then costs
// one small texture instead of a page sized for sprite sheets. Text is drawn after the sprites,
// so keeping it apart adds no draw calls in between.
constexpr int kTinyPageSize = 512;
constexpr int kTinyMaxSide = 128;
// Empty texels kept around every picture in a page, on top of the clamping in the shader.
constexpr int kAtlasPadding = 1;
// Vertex layout of every draw.
constexpr int kFloatsPerVertex = 12;  // x, y, u, v (texels), r, g, b, a, clamp x0, y0, x1, y1

struct Shelf {
  int y = 0, h = 0, used = 0;
};

// One shared texture holding many small pictures, packed on shelves.
struct AtlasPage {
  GLuint tex = 0;
  int size = kAtlasPageSize;
  std::vector<Shelf> shelves;
  int nextY = 0;

  explicit AtlasPage(int side) : size(side) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Left uninitialised: every slot is written whole, padding included, when it is taken, so
    // the parts of the page no picture uses are never touched and cost no memory.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  ~AtlasPage() {
    if (gl_internal::ContextAlive()) glDeleteTextures(1, &tex);
  }
  AtlasPage(const AtlasPage&) = delete;
  AtlasPage& operator=(const AtlasPage&) = delete;

  // Finds room for w x h (padding included by the caller); false when the page is full.
  bool Allocate(int w, int h, int* x, int* y) {
    Shelf* best = nullptr;
    for (auto& s : shelves) {
      if (h <= s.h && s.used + w <= size && (!best || s.h < best->h)) best = &s;
    }
    if (!best) {
      if (nextY + h > size || w > size) return false;
      shelves.push_back(Shelf{nextY, h, 0});
      nextY += h;
      best = &shelves.back();
    }
    *x = best->used;
    *y = best->y;
    best->used += w;
    return true;
  }
};

}  // namespace gfx

// The pixel store behind an Image and its sub-images.
class Texture {
 public:
  Texture(int w, int h) : w(w), h(h) {}
  ~Texture() {
    if (!gl_internal::ContextAlive()) return;
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (stencil) glDeleteRenderbuffers(1, &stencil);
    if (tex) glDeleteTextures(1, &tex);
  }
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int w, h;
  // A finer canvas: its logical size and where that lands in its pixels. lw is 0 for every other
  // texture, whose logical size is its size in pixels.
  int lw = 0, lh = 0;
  PixelView view;
  // The window's default framebuffer: drawn into (upside down, as GL shows it), never read from.
  bool window = false;
  // Every pixel of the decoded picture is opaque, so drawing it over anything needs no blending.
  bool opaque = false;
  // Premultiplied RGBA8, the truth while gpuTruth() is false; empty means all transparent.
  std::vector<uint8_t> pixels;
  // True once the image has been drawn onto, which gives it a framebuffer: from then on its own
  // GL texture holds the pixels.
  bool gpuTruth() const { return fbo != 0 || window; }
  // Set once a picture's pixels were uploaded and the CPU copy dropped: the GL texture (its atlas
  // slot or its own texture) holds them, and PullPixels brings them back when the CPU needs them.
  // Keeping both copies of every picture would double the game's image memory.
  bool onGPU = false;
  // Placement in an atlas page (page set) or a texture of its own (tex set); neither before the
  // first draw that reads it.
  std::shared_ptr<gfx::AtlasPage> page;
  int ox = 0, oy = 0;
  GLuint tex = 0, fbo = 0, stencil = 0;
};

namespace gfx {

// One shader program and where its uniforms are.
struct Shader {
  GLuint program = 0;
  GLint uTarget = -1, uFlip = -1, uTexSize = -1, uLinear = -1, uTex = -1;
};

struct Program {
  // clamped keeps sampling inside a picture's rectangle of an atlas page or sheet; plain samples
  // a whole texture of its own, where the sampler's clamping to the edge does the same. The
  // plain one does less per pixel, and it serves the large draws: backgrounds and canvases.
  Shader clamped, plain;
  GLuint vao = 0, vbo = 0, ebo = 0;
  GLuint samplers[2] = {0, 0};
  bool ready = false;
};
// Compiles and links the programs, and sets up the vertex layout, on first use.
void EnsureProgram();

// Textures are handed over in blue-green-red-alpha order, the order of the window's pixels, so
// that the driver may store them so and copy them without reordering. Later uploads and reads in
// RGBA order are converted by GL. The pixels (w * h * 4 bytes) are
// reordered in place, since every caller drops them after the upload.
GLuint NewTexture(int w, int h, std::vector<uint8_t>& pixels);

// Where a texture's pixels live on the GPU, for reading.
struct Source {
  GLuint tex = 0;
  int ox = 0, oy = 0, texW = 0, texH = 0;
};

// Gives a picture its place on the GPU (an atlas slot or a texture of its own) on first use and
// says where it is.
Source PlaceForReading(Texture& t);
// Reads a rectangle of a picture that lives only in its GL texture (atlas slot or its own).
void ReadUploaded(const Texture& t, int x, int y, int w, int h, uint8_t* out);
// Brings a picture's pixels back from its GL texture into the CPU copy.
void PullPixels(Texture& t);
// Gives the texture a GL texture and framebuffer of its own that hold its pixels.
void EnsureTarget(Texture& t);
void EnsureStencil(Texture& t);
// The pixels a finer canvas's logical area covers.
Rect ContentRect(const Texture& t);

struct DrawState {
  GLuint fbo = 0;
  int targetW = 0, targetH = 0;
  bool flip = false;
  Source src;
  bool plain = false;  // the source is a whole texture of its own: no clamping in the shader
  Filter filter = Filter::Nearest;
  Blend blend = Blend::SourceOver;
  Rect clip;  // empty: no scissor
};

// A draw into an image: its framebuffer, unflipped.
DrawState ImageTargetState(const Texture& target, const Source& src, Filter filter, Blend blend, const Rect& clip,
                           bool plain = false);

struct Batch {
  std::shared_ptr<Texture> target;  // null: nothing pending
  std::shared_ptr<void> sourceRef;  // keeps the source GL texture alive until submitted
  DrawState state;
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};
// The window's clear waits for the frame's first draw into it: when that draw copies opaque
// pictures over the whole logical screen (a background), only the bars around it are cleared.
struct WindowClear {
  bool pending = false;
  int w = 0, h = 0;
  Rect content;
};
// Everything the renderer keeps between calls, in one place: the shader programs, the atlas pages,
// the batch being gathered, the window's pending clear and the counters.
struct RendererState {
  Program programs;
  std::vector<std::shared_ptr<AtlasPage>> atlasPages;
  std::vector<std::shared_ptr<AtlasPage>> tinyPages;
  Batch batch;
  WindowClear windowClear;
  RenderStats stats;
};
RendererState& renderer();

// The window's framebuffer counts rows from the bottom; a texture's from the top, like images.
void SetScissor(const Rect& clip, bool flip, int targetH);
void BindState(const DrawState& s);
void Upload(std::span<const float> v, std::span<const uint32_t> idx);
void DrawElements(size_t count);
// Whether the pending batch reads or writes the texture.
bool BatchUses(const Texture& t);
Rect ClipFor(const Texture& t, const Rect& bounds);
// The picture's rectangle in texels of the GL texture it lives in.
void ClampRect(const Source& where, const Rect& b, float out[4]);
// Logical coordinates of a target to its pixels.
GeoM ViewGeoM(const Texture& t);
inline uint8_t Premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }
void PushVertex(std::vector<float>& v, float x, float y, float u, float vv, const float col[4], const float clamp[4]);
constexpr std::array<uint32_t, 6> kQuadIndices = {0, 1, 2, 1, 3, 2};
// The four corners of a w x h picture placed by m, sampling the picture whose rectangle in its
// GL texture is clamp (texel size clamp[2] - clamp[0] by clamp[3] - clamp[1], which is w x h
// unless the picture is a finer canvas).
std::array<float, 4 * kFloatsPerVertex> QuadVertices(const GeoM& m, double w, double h, const float col[4],
                                                     const float clamp[4]);
// Clears the window as the frame's first draw allows: only the bars when that draw covers the
// logical screen with opaque pictures.
void ResolveWindowClear(bool contentCovered);
// True when the triangles are one fan about a common first vertex whose wedges all turn the same
// way and together less than a full turn: then no point is covered twice.
bool FanCoversOnce(std::span<const float> v, std::span<const uint32_t> idx);
// Fills with the even-odd rule through the target's stencil.
void FillEvenOdd(Texture& t, const Rect& clip, const Source& where, const DrawTrianglesOptions& op,
                 std::span<const float> v, std::span<const uint32_t> idx);
// Appends to the pending batch, submitting it first when its key differs.
void Enqueue(const std::shared_ptr<Texture>& target, const Rect& targetBounds, const Source& src,
             std::shared_ptr<void> srcRef, Filter filter, Blend blend, std::span<const float> v,
             std::span<const uint32_t> idx, bool plain = false);
// Readies both ends of a draw: the target's framebuffer and the source's place on the GPU, and
// the source rectangle there that sampling must not leave.
Source PrepareDraw(Texture& target, Texture& src, const Rect& srcBounds, float clamp[4]);
// What keeps the GL texture a draw reads alive: the picture's own store or its atlas page.
std::shared_ptr<void> SourceRef(const std::shared_ptr<Texture>& t);

}  // namespace gfx

}  // namespace quelar::platform
