// The renderer behind Image: CPU pixels until first use, atlas pages for small pictures, one
// pending batch of quads/triangles that is submitted when its key (target, source texture,
// filter, blend, clip) changes or when something needs the pixels it would write.
#include "platform/graphics.h"

#include <epoxy/gl.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/gl_internal.h"

namespace quelar::platform {

namespace {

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
constexpr int kFloatsPerVertex = 12;  // x, y, u, v (texels), r, g, b, a, clamp x0, y0, x1, y1

RenderStats stats;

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

std::vector<std::shared_ptr<AtlasPage>> atlasPages;
std::vector<std::shared_ptr<AtlasPage>> tinyPages;

}  // namespace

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
  std::shared_ptr<AtlasPage> page;
  int ox = 0, oy = 0;
  GLuint tex = 0, fbo = 0, stencil = 0;
};

namespace {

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
Program prog;

const char* kPlainVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uTarget;
uniform float uFlip;
uniform vec2 uTexSize;
out vec2 vUV;
out vec4 vColor;
void main() {
  vec2 ndc = aPos / uTarget * 2.0 - 1.0;
  gl_Position = vec4(ndc.x, ndc.y * uFlip, 0.0, 1.0);
  vUV = aUV / uTexSize;
  vColor = aColor;
}
)";

const char* kPlainFragmentShader = R"(#version 330 core
in vec2 vUV;
in vec4 vColor;
uniform sampler2D uTex;
out vec4 outColor;
void main() {
  outColor = texture(uTex, vUV) * vColor;
}
)";

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aClamp;
uniform vec2 uTarget;
uniform float uFlip;
out vec2 vUV;
out vec4 vColor;
flat out vec4 vClamp;
void main() {
  vec2 ndc = aPos / uTarget * 2.0 - 1.0;
  gl_Position = vec4(ndc.x, ndc.y * uFlip, 0.0, 1.0);
  vUV = aUV;
  vColor = aColor;
  vClamp = aClamp;
}
)";

// Source coordinates are clamped to the picture's rectangle so that neither neighbours in an
// atlas nor the rest of a sheet bleed into a sub-image: to texel centres when filtering
// linearly, to just inside the edge otherwise.
const char* kFragmentShader = R"(#version 330 core
in vec2 vUV;
in vec4 vColor;
flat in vec4 vClamp;
uniform sampler2D uTex;
uniform vec2 uTexSize;
uniform int uLinear;
out vec4 outColor;
void main() {
  vec2 p = uLinear == 1 ? clamp(vUV, vClamp.xy + 0.5, vClamp.zw - 0.5)
                        : clamp(vUV, vClamp.xy, vClamp.zw - 1.0 / 64.0);
  outColor = texture(uTex, p / uTexSize) * vColor;
}
)";

GLuint Compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "shader: %s\n", log);
    std::abort();
  }
  return s;
}

Shader Link(const char* vertex, const char* fragment) {
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
  Shader sh;
  sh.program = glCreateProgram();
  glAttachShader(sh.program, vs);
  glAttachShader(sh.program, fs);
  glLinkProgram(sh.program);
  GLint ok = 0;
  glGetProgramiv(sh.program, GL_LINK_STATUS, &ok);
  if (!ok) {
    std::fprintf(stderr, "shader program failed to link\n");
    std::abort();
  }
  glDeleteShader(vs);
  glDeleteShader(fs);
  sh.uTarget = glGetUniformLocation(sh.program, "uTarget");
  sh.uFlip = glGetUniformLocation(sh.program, "uFlip");
  sh.uTexSize = glGetUniformLocation(sh.program, "uTexSize");
  sh.uLinear = glGetUniformLocation(sh.program, "uLinear");
  sh.uTex = glGetUniformLocation(sh.program, "uTex");
  return sh;
}

void EnsureProgram() {
  if (prog.ready) return;
  gl_internal::RequireContext();
  prog.clamped = Link(kVertexShader, kFragmentShader);
  prog.plain = Link(kPlainVertexShader, kPlainFragmentShader);

  glGenVertexArrays(1, &prog.vao);
  glBindVertexArray(prog.vao);
  glGenBuffers(1, &prog.vbo);
  glGenBuffers(1, &prog.ebo);
  glBindBuffer(GL_ARRAY_BUFFER, prog.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, prog.ebo);
  const GLsizei stride = kFloatsPerVertex * sizeof(float);
  const int sizes[] = {2, 2, 4, 4};
  size_t offset = 0;
  for (int i = 0; i < 4; i++) {
    glEnableVertexAttribArray(i);
    glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset * sizeof(float)));
    offset += sizes[i];
  }
  glGenSamplers(2, prog.samplers);
  for (int i = 0; i < 2; i++) {
    GLint f = i == 0 ? GL_NEAREST : GL_LINEAR;
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_MIN_FILTER, f);
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_MAG_FILTER, f);
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(prog.samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  prog.ready = true;
}

// Textures are handed over in blue-green-red-alpha order, the order of the window's pixels, so
// that the driver may store them so and copy them without reordering. Later uploads and reads in
// RGBA order are converted by GL. The pixels (w * h * 4 bytes) are
// reordered in place, since every caller drops them after the upload.
GLuint NewTexture(int w, int h, std::vector<uint8_t>& pixels) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  // No pixels: the texture's content is left to the caller.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               pixels.empty() ? nullptr : pixels.data());
  return t;
}

// Where a texture's pixels live on the GPU, for reading.
struct Source {
  GLuint tex = 0;
  int ox = 0, oy = 0, texW = 0, texH = 0;
};

Source PlaceForReading(Texture& t) {
  EnsureProgram();
  if (!t.tex && !t.page) {
    const bool small = t.w <= kAtlasMaxSide && t.h <= kAtlasMaxSide;
    if (small) {
      const int pw = t.w + 2 * kAtlasPadding, ph = t.h + 2 * kAtlasPadding;
      int x = 0, y = 0;
      std::shared_ptr<AtlasPage> page;
      const bool tiny = t.w <= kTinyMaxSide && t.h <= kTinyMaxSide;
      auto& pages = tiny ? tinyPages : atlasPages;
      for (auto& p : pages) {
        if (p->Allocate(pw, ph, &x, &y)) {
          page = p;
          break;
        }
      }
      if (!page) {
        pages.push_back(std::make_shared<AtlasPage>(tiny ? kTinyPageSize : kAtlasPageSize));
        page = pages.back();
        page->Allocate(pw, ph, &x, &y);
      }
      t.page = page;
      t.ox = x + kAtlasPadding;
      t.oy = y + kAtlasPadding;
      // The slot with its transparent padding, in one upload.
      std::vector<uint8_t> slot(static_cast<size_t>(pw) * ph * 4, 0);
      if (!t.pixels.empty()) {
        for (int row = 0; row < t.h; row++) {
          std::memcpy(&slot[(static_cast<size_t>(row + kAtlasPadding) * pw + kAtlasPadding) * 4],
                      &t.pixels[static_cast<size_t>(row) * t.w * 4], static_cast<size_t>(t.w) * 4);
        }
      }
      glBindTexture(GL_TEXTURE_2D, page->tex);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, slot.data());
    } else {
      if (t.pixels.empty()) t.pixels.assign(static_cast<size_t>(t.w) * t.h * 4, 0);
      t.tex = NewTexture(t.w, t.h, t.pixels);
    }
    if (!t.pixels.empty()) {
      t.pixels.clear();
      t.pixels.shrink_to_fit();
      t.onGPU = true;
    }
  }
  if (t.page) return Source{t.page->tex, t.ox, t.oy, t.page->size, t.page->size};
  return Source{t.tex, 0, 0, t.w, t.h};
}

// Reads a rectangle of a picture that lives only in its GL texture (atlas slot or its own).
void ReadUploaded(const Texture& t, int x, int y, int w, int h, uint8_t* out) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         t.page ? t.page->tex : t.tex, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(t.ox + x, t.oy + y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

// Brings a picture's pixels back from its GL texture into the CPU copy.
void PullPixels(Texture& t) {
  if (t.gpuTruth() || !t.onGPU) return;
  t.pixels.assign(static_cast<size_t>(t.w) * t.h * 4, 0);
  ReadUploaded(t, 0, 0, t.w, t.h, t.pixels.data());
  t.onGPU = false;
}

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
DrawState ImageTargetState(const Texture& target, const Source& src, Filter filter, Blend blend,
                           const Rect& clip, bool plain = false) {
  return DrawState{target.fbo, target.w, target.h, target.window, src, plain, filter, blend, clip};
}

struct Batch {
  std::shared_ptr<Texture> target;  // null: nothing pending
  std::shared_ptr<void> sourceRef;  // keeps the source GL texture alive until submitted
  DrawState state;
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};
Batch batch;

// The window's framebuffer counts rows from the bottom; a texture's from the top, like images.
void SetScissor(const Rect& clip, bool flip, int targetH) {
  if (clip.Width() > 0 && clip.Height() > 0) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip.x0, flip ? targetH - clip.y1 : clip.y0, clip.Width(), clip.Height());
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
}

void BindState(const DrawState& s) {
  glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
  glViewport(0, 0, s.targetW, s.targetH);
  const Shader& sh = s.plain ? prog.plain : prog.clamped;
  glUseProgram(sh.program);
  glBindVertexArray(prog.vao);
  glUniform2f(sh.uTarget, static_cast<float>(s.targetW), static_cast<float>(s.targetH));
  glUniform1f(sh.uFlip, s.flip ? -1.0f : 1.0f);
  glUniform2f(sh.uTexSize, static_cast<float>(s.src.texW), static_cast<float>(s.src.texH));
  if (sh.uLinear >= 0) glUniform1i(sh.uLinear, s.filter == Filter::Linear ? 1 : 0);
  glUniform1i(sh.uTex, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s.src.tex);
  glBindSampler(0, prog.samplers[s.filter == Filter::Linear ? 1 : 0]);
  if (s.blend == Blend::Copy) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  SetScissor(s.clip, s.flip, s.targetH);
}

void Upload(std::span<const float> v, std::span<const uint32_t> idx) {
  glBindBuffer(GL_ARRAY_BUFFER, prog.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(),
               GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, prog.ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)),
               idx.data(), GL_STREAM_DRAW);
}

void DrawElements(size_t count) {
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr);
  stats.drawCalls++;
}

// Gives the texture a GL texture and framebuffer of its own that hold its pixels.
void EnsureTarget(Texture& t) {
  EnsureProgram();
  if (t.gpuTruth()) return;
  t.opaque = false;
  bool clear = false;
  if (!t.tex) {
    PullPixels(t);
    // A new canvas is all transparent: the GPU clears it, rather than a window-sized buffer of
    // zeros being made and copied in.
    clear = t.pixels.empty();
    t.tex = NewTexture(t.w, t.h, t.pixels);
  }
  // A picture that lived in an atlas page leaves its slot there unused; draws already pending
  // still read the old pixels from the page, which is what they were issued against.
  t.page.reset();
  t.ox = t.oy = 0;
  glGenFramebuffers(1, &t.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
  if (clear) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  t.pixels.clear();
  t.pixels.shrink_to_fit();
  t.onGPU = false;
}

void EnsureStencil(Texture& t) {
  if (t.stencil || t.window) return;  // the window has none; DrawTriangles fills without
  glGenRenderbuffers(1, &t.stencil);
  glBindRenderbuffer(GL_RENDERBUFFER, t.stencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, t.w, t.h);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.stencil);
  glDisable(GL_SCISSOR_TEST);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
}

bool BatchUses(const Texture& t) {
  if (!batch.target) return false;
  if (batch.target.get() == &t) return true;
  if (t.page) return batch.state.src.tex == t.page->tex;
  return t.tex && batch.state.src.tex == t.tex;
}

// The pixels a finer canvas's logical area covers.
Rect ContentRect(const Texture& t) {
  const int x1 = t.view.originX + static_cast<int>(std::lround(t.lw * t.view.scale));
  const int y1 = t.view.originY + static_cast<int>(std::lround(t.lh * t.view.scale));
  return Rect{t.view.originX, t.view.originY, std::min(x1, t.w), std::min(y1, t.h)};
}

Rect ClipFor(const Texture& t, const Rect& bounds) {
  if (t.lw) {
    const Rect c = ContentRect(t);
    if (c.x0 == 0 && c.y0 == 0 && c.x1 == t.w && c.y1 == t.h) return Rect{};
    return c;
  }
  if (bounds.x0 == 0 && bounds.y0 == 0 && bounds.x1 == t.w && bounds.y1 == t.h) return Rect{};
  return bounds;
}

// The picture's rectangle in texels of the GL texture it lives in.
void ClampRect(const Source& where, const Rect& b, float out[4]) {
  out[0] = static_cast<float>(b.x0 + where.ox);
  out[1] = static_cast<float>(b.y0 + where.oy);
  out[2] = static_cast<float>(b.x1 + where.ox);
  out[3] = static_cast<float>(b.y1 + where.oy);
}

// Logical coordinates of a target to its pixels.
GeoM ViewGeoM(const Texture& t) {
  if (!t.lw) return GeoM{};
  return GeoM{t.view.scale, 0, 0, t.view.scale, static_cast<double>(t.view.originX),
              static_cast<double>(t.view.originY)};
}

uint8_t Premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

void PushVertex(std::vector<float>& v, float x, float y, float u, float vv, const float col[4],
                const float clamp[4]) {
  v.insert(v.end(), {x, y, u, vv, col[0], col[1], col[2], col[3], clamp[0], clamp[1], clamp[2],
                     clamp[3]});
}

constexpr std::array<uint32_t, 6> kQuadIndices = {0, 1, 2, 1, 3, 2};

// The four corners of a w x h picture placed by m, sampling the picture whose rectangle in its
// GL texture is clamp (texel size clamp[2] - clamp[0] by clamp[3] - clamp[1], which is w x h
// unless the picture is a finer canvas).
std::array<float, 4 * kFloatsPerVertex> QuadVertices(const GeoM& m, double w, double h,
                                                     const float col[4], const float clamp[4]) {
  std::array<float, 4 * kFloatsPerVertex> v;
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  const double texW = clamp[2] - clamp[0], texH = clamp[3] - clamp[1];
  for (int i = 0; i < 4; i++) {
    double x = 0, y = 0;
    m.Apply(corners[i][0], corners[i][1], &x, &y);
    const float vertex[kFloatsPerVertex] = {
        static_cast<float>(x), static_cast<float>(y),
        clamp[0] + static_cast<float>(corners[i][0] / w * texW),
        clamp[1] + static_cast<float>(corners[i][1] / h * texH),
        col[0], col[1], col[2], col[3], clamp[0], clamp[1], clamp[2], clamp[3]};
    std::copy(vertex, vertex + kFloatsPerVertex, v.begin() + i * kFloatsPerVertex);
  }
  return v;
}

// The window's clear waits for the frame's first draw into it: when that draw copies opaque
// pictures over the whole logical screen (a background), only the bars around it are cleared.
struct WindowClear {
  bool pending = false;
  int w = 0, h = 0;
  Rect content;
};
WindowClear windowClear;

void ResolveWindowClear(bool contentCovered) {
  if (!windowClear.pending) return;
  windowClear.pending = false;
  const WindowClear& c = windowClear;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, c.w, c.h);
  glClearColor(0, 0, 0, 1);
  if (!contentCovered) {
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  const Rect& r = c.content;
  for (const Rect& bar : {Rect{0, 0, r.x0, c.h}, Rect{r.x1, 0, c.w, c.h}, Rect{r.x0, 0, r.x1, r.y0},
                          Rect{r.x0, r.y1, r.x1, c.h}}) {
    if (bar.Width() <= 0 || bar.Height() <= 0) continue;
    SetScissor(bar, true, c.h);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

// True when the pending batch copies axis-aligned quads whose union holds the centre of every
// pixel of r.
bool BatchCopiesOver(const Rect& r) {
  if (batch.state.blend != Blend::Copy) return false;
  const size_t quads = batch.vertices.size() / (4 * kFloatsPerVertex);
  if (quads == 0 || quads > 64 || batch.indices.size() != quads * 6) return false;
  std::vector<std::array<float, 4>> rects;  // x0, y0, x1, y1
  std::vector<float> xs = {static_cast<float>(r.x0), static_cast<float>(r.x1)};
  std::vector<float> ys = {static_cast<float>(r.y0), static_cast<float>(r.y1)};
  for (size_t q = 0; q < quads; q++) {
    for (size_t j = 0; j < 6; j++) {
      if (batch.indices[q * 6 + j] != q * 4 + kQuadIndices[j]) return false;
    }
    const float* v = &batch.vertices[q * 4 * kFloatsPerVertex];
    const auto x = [&](int i) { return v[i * kFloatsPerVertex]; };
    const auto y = [&](int i) { return v[i * kFloatsPerVertex + 1]; };
    // Corners in the order QuadVertices gives: top left, top right, bottom left, bottom right.
    if (y(0) != y(1) || y(2) != y(3) || x(0) != x(2) || x(1) != x(3)) return false;
    const std::array<float, 4> q4 = {std::min(x(0), x(1)), std::min(y(0), y(2)),
                                     std::max(x(0), x(1)), std::max(y(0), y(2))};
    rects.push_back(q4);
    xs.insert(xs.end(), {q4[0], q4[2]});
    ys.insert(ys.end(), {q4[1], q4[3]});
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  // Each cell between neighbouring edges is inside a quad wholly or not at all; only cells that
  // hold a pixel centre of r matter.
  const auto holdsCentre = [](float a, float b, int lo, int hi) {
    const double first = std::max(std::ceil(a - 0.5), static_cast<double>(lo));
    return first + 0.5 < b && first < hi;
  };
  for (size_t i = 0; i + 1 < xs.size(); i++) {
    if (!holdsCentre(xs[i], xs[i + 1], r.x0, r.x1)) continue;
    const float cx = (xs[i] + xs[i + 1]) / 2;
    for (size_t j = 0; j + 1 < ys.size(); j++) {
      if (!holdsCentre(ys[j], ys[j + 1], r.y0, r.y1)) continue;
      const float cy = (ys[j] + ys[j + 1]) / 2;
      bool in = false;
      for (const auto& q4 : rects) in = in || (q4[0] <= cx && cx <= q4[2] && q4[1] <= cy && cy <= q4[3]);
      if (!in) return false;
    }
  }
  return true;
}

}  // namespace

// ---- GeoM -----------------------------------------------------------------------------------------

void GeoM::Concat(const GeoM& o) {
  GeoM r;
  r.a = o.a * a + o.b * c;
  r.b = o.a * b + o.b * d;
  r.c = o.c * a + o.d * c;
  r.d = o.c * b + o.d * d;
  r.tx = o.a * tx + o.b * ty + o.tx;
  r.ty = o.c * tx + o.d * ty + o.ty;
  *this = r;
}

void GeoM::Translate(double x, double y) {
  tx += x;
  ty += y;
}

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
  if (tex_ && tex_->lw) return tex_->lh;
  return bounds_.Height();
}

PixelView Image::View() const { return tex_ && tex_->lw ? tex_->view : PixelView{}; }

Image Image::NewLike() const {
  if (tex_ && tex_->lw) return NewScaled(tex_->lw, tex_->lh, tex_->view.scale);
  return New(Width(), Height());
}

namespace {

// Takes straight-alpha pixels (w * h * 4 bytes, or fewer: the rest is transparent) as the
// picture's own, premultiplied in place: a large picture is never held twice.
Image Adopt(int w, int h, std::vector<uint8_t> px) {
  Image img = Image::New(w, h);
  Texture& t = *img.texture();
  const size_t want = static_cast<size_t>(t.w) * t.h * 4;
  t.opaque = px.size() >= want;
  px.resize(want, 0);
  for (size_t i = 0; i < want; i += 4) {
    const uint8_t a = px[i + 3];
    t.opaque = t.opaque && a == 255;
    px[i + 0] = Premultiply(px[i + 0], a);
    px[i + 1] = Premultiply(px[i + 1], a);
    px[i + 2] = Premultiply(px[i + 2], a);
  }
  t.pixels = std::move(px);
  return img;
}

}  // namespace

Image Image::FromRGBA(int w, int h, std::span<const uint8_t> px) {
  const size_t n = std::min(px.size(), static_cast<size_t>(std::max(w, 1)) * std::max(h, 1) * 4);
  return Adopt(w, h, std::vector<uint8_t>(px.begin(), px.begin() + static_cast<ptrdiff_t>(n)));
}

Result<Image> Image::FromPNG(std::span<const uint8_t> bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return Error(std::string("png: ") + png.message);
  }
  // Refuses sizes that no picture of the game has, before allocating for them.
  constexpr png_uint_32 kMaxSide = 16384;
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return Error("png: image size " + std::to_string(png.width) + "x" +
                 std::to_string(png.height) + " is out of range");
  }
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) {
    std::string msg = std::string("png: ") + png.message;
    png_image_free(&png);
    return Error(msg);
  }
  return Adopt(static_cast<int>(png.width), static_cast<int>(png.height), std::move(px));
}

Image Image::SubImage(Rect r) const {
  Image img;
  if (!tex_) return img;
  img.tex_ = tex_;
  Rect c{std::max(r.x0, bounds_.x0), std::max(r.y0, bounds_.y0), std::min(r.x1, bounds_.x1),
         std::min(r.y1, bounds_.y1)};
  if (c.x1 < c.x0) c.x1 = c.x0;
  if (c.y1 < c.y0) c.y1 = c.y0;
  img.bounds_ = c;
  return img;
}

void Image::Fill(RGBA col) {
  if (!tex_ || Width() <= 0 || Height() <= 0) return;
  Texture& t = *tex_;
  if (t.lw) EnsureTarget(t);  // a finer canvas is only ever filled on the GPU
  if (t.window) {
    FlushDrawing();
    ResolveWindowClear(false);
  }
  const uint8_t p[4] = {Premultiply(col.r, col.a), Premultiply(col.g, col.a),
                        Premultiply(col.b, col.a), col.a};
  if (BatchUses(t)) FlushDrawing();
  if (t.gpuTruth()) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    SetScissor(ClipFor(t, bounds_), t.window, t.h);
    glClearColor(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  PullPixels(t);
  if (t.pixels.empty()) t.pixels.assign(static_cast<size_t>(t.w) * t.h * 4, 0);
  for (int y = bounds_.y0; y < bounds_.y1; y++) {
    uint8_t* row = &t.pixels[(static_cast<size_t>(y) * t.w + bounds_.x0) * 4];
    for (int x = 0; x < bounds_.Width(); x++) std::memcpy(row + x * 4, p, 4);
  }
  if (t.page || t.tex) {
    glBindTexture(GL_TEXTURE_2D, t.page ? t.page->tex : t.tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, t.ox, t.oy, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE,
                    t.pixels.data());
  }
}

namespace {

// True when the triangles are one fan about a common first vertex whose wedges all turn the same
// way and together less than a full turn: then no point is covered twice.
bool FanCoversOnce(std::span<const float> v, std::span<const uint32_t> idx) {
  const auto at = [&](uint32_t i, double* x, double* y) {
    *x = v[static_cast<size_t>(i) * kFloatsPerVertex];
    *y = v[static_cast<size_t>(i) * kFloatsPerVertex + 1];
  };
  if (idx.size() < 3) return true;
  const uint32_t apex = idx[0];
  double ax = 0, ay = 0;
  at(apex, &ax, &ay);
  double turned = 0;
  int sign = 0;
  for (size_t k = 0; k + 2 < idx.size(); k += 3) {
    if (idx[k] != apex || (k > 0 && idx[k + 1] != idx[k - 1])) return false;
    double bx = 0, by = 0, cx = 0, cy = 0;
    at(idx[k + 1], &bx, &by);
    at(idx[k + 2], &cx, &cy);
    const double ux = bx - ax, uy = by - ay, wx = cx - ax, wy = cy - ay;
    const double cross = ux * wy - uy * wx, dot = ux * wx + uy * wy;
    if (cross == 0) {
      if (dot >= 0) continue;  // a sliver: covers nothing
      return false;            // half a turn in one wedge
    }
    const int sg = cross > 0 ? 1 : -1;
    if (sign != 0 && sg != sign) return false;
    sign = sg;
    turned += std::atan2(std::abs(cross), dot);
  }
  return turned < 2 * M_PI - 1e-9;
}

// Even-odd: every covering triangle inverts the stencil, then colour goes where the count is
// odd, and that pass puts the stencil back to zero for the next fill.
void FillEvenOdd(Texture& t, const Rect& clip, const Source& where, const DrawTrianglesOptions& op,
                 std::span<const float> v, std::span<const uint32_t> idx) {
  FlushDrawing();
  EnsureStencil(t);
  BindState(ImageTargetState(t, where, op.filter, op.blend, clip));
  Upload(v, idx);
  glEnable(GL_STENCIL_TEST);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilMask(0xff);
  glStencilFunc(GL_ALWAYS, 0, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  DrawElements(idx.size());
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_NOTEQUAL, 0, 0xff);
  glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
  DrawElements(idx.size());
  glDisable(GL_STENCIL_TEST);
  stats.flushes++;
}

// Appends to the pending batch, submitting it first when its key differs.
void Enqueue(const std::shared_ptr<Texture>& target, const Rect& targetBounds,
             const Source& src, std::shared_ptr<void> srcRef, Filter filter, Blend blend,
             std::span<const float> v, std::span<const uint32_t> idx, bool plain = false) {
  const Rect clip = ClipFor(*target, targetBounds);
  const DrawState& b = batch.state;
  const bool same = batch.target == target && b.src.tex == src.tex && b.plain == plain &&
                    b.filter == filter &&
                    b.blend == blend && b.clip.x0 == clip.x0 && b.clip.y0 == clip.y0 &&
                    b.clip.x1 == clip.x1 && b.clip.y1 == clip.y1;
  if (!same) {
    FlushDrawing();
    batch.target = target;
    batch.sourceRef = std::move(srcRef);
    batch.state = ImageTargetState(*target, src, filter, blend, clip, plain);
  }
  const uint32_t base = static_cast<uint32_t>(batch.vertices.size() / kFloatsPerVertex);
  batch.vertices.insert(batch.vertices.end(), v.begin(), v.end());
  for (uint32_t i : idx) batch.indices.push_back(base + i);
}

// Readies both ends of a draw: the target's framebuffer and the source's place on the GPU, and
// the source rectangle there that sampling must not leave.
Source PrepareDraw(Texture& target, Texture& src, const Rect& srcBounds, float clamp[4]) {
  EnsureTarget(target);
  const Source where = PlaceForReading(src);
  ClampRect(where, srcBounds, clamp);
  return where;
}

// What keeps the GL texture a draw reads alive: the picture's own store or its atlas page.
std::shared_ptr<void> SourceRef(const std::shared_ptr<Texture>& t) {
  if (t->page) return t->page;
  return t;
}

}  // namespace

// Reading and writing one texture in one draw is undefined in GL, so such a draw reads a copy.
Image Image::CopyOfTexture() const {
  Image whole;
  whole.tex_ = tex_;
  whole.bounds_ = Rect{0, 0, tex_->w, tex_->h};
  Image copy = New(tex_->w, tex_->h);
  DrawImageOptions op;
  op.blend = Blend::Copy;
  copy.DrawImage(whole, op);
  return copy;
}

void Image::DrawImage(const Image& src, const DrawImageOptions& op) {
  if (!tex_ || src.IsNull() || src.Width() <= 0 || src.Height() <= 0) return;
  if (src.tex_->window) return;  // what is shown cannot be read back as a picture
  if (src.tex_ == tex_) {
    DrawImage(CopyOfTexture().SubImage(src.bounds_), op);
    return;
  }
  float clamp[4];
  const Source where = PrepareDraw(*tex_, *src.tex_, src.bounds_, clamp);
  const float col[4] = {op.colorScale.r, op.colorScale.g, op.colorScale.b, op.colorScale.a};
  GeoM m = op.geoM;
  m.Concat(ViewGeoM(*tex_));
  const auto v = QuadVertices(m, src.Width(), src.Height(), col, clamp);
  // An opaque picture at full opacity covers what is under it whatever the blend: copying spares
  // the rasteriser reading the target.
  Blend blend = op.blend;
  if (blend == Blend::SourceOver && src.tex_->opaque && op.colorScale.a == 1) blend = Blend::Copy;
  // A whole texture of its own needs no clamping beyond the sampler's.
  const Texture& st = *src.tex_;
  const bool plain = !st.page && src.bounds_.x0 == 0 && src.bounds_.y0 == 0 &&
                     src.bounds_.x1 == st.w && src.bounds_.y1 == st.h;
  Enqueue(tex_, bounds_, where, SourceRef(src.tex_), op.filter, blend, v, kQuadIndices, plain);
}

void Image::DrawTriangles(std::span<const Vertex> vertices, std::span<const uint16_t> indices,
                          const Image& src, const DrawTrianglesOptions& op) {
  if (!tex_ || src.IsNull() || src.Width() <= 0 || src.Height() <= 0) return;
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
  const int bx0 = std::max(0, static_cast<int>(std::floor(x0)));
  const int by0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int bx1 = std::min(t.w, static_cast<int>(std::ceil(x1)));
  const int by1 = std::min(t.h, static_cast<int>(std::ceil(y1)));
  if (bx1 <= bx0 || by1 <= by0) return;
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
  const float col[4] = {1, 1, 1, 1};
  const auto quad = QuadVertices(GeoM{1, 0, 0, 1, static_cast<double>(bx0), static_cast<double>(by0)},
                                 st.w, st.h, col, shapeRect);
  Enqueue(tex_, bounds_, placed, shape.tex_, Filter::Nearest, Blend::SourceOver, quad, kQuadIndices,
          true);
}

namespace {

// The logical screen of a finer canvas: the pixel under the centre of each logical pixel.
void ReadFinerCanvas(const Texture& t, std::vector<uint8_t>& out) {
  if (!t.gpuTruth()) return;  // never drawn: all transparent
  FlushDrawing();
  if (t.window) ResolveWindowClear(false);
  const Rect c = ContentRect(t);
  const int cw = c.Width(), ch = c.Height();
  if (cw <= 0 || ch <= 0) return;
  std::vector<uint8_t> px(static_cast<size_t>(cw) * ch * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glReadPixels(c.x0, t.window ? t.h - c.y1 : c.y0, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  for (int y = 0; y < t.lh; y++) {
    int py = std::min(ch - 1, static_cast<int>((y + 0.5) * t.view.scale));
    if (t.window) py = ch - 1 - py;
    for (int x = 0; x < t.lw; x++) {
      const int pxx = std::min(cw - 1, static_cast<int>((x + 0.5) * t.view.scale));
      std::memcpy(&out[(static_cast<size_t>(y) * t.lw + x) * 4],
                  &px[(static_cast<size_t>(py) * cw + pxx) * 4], 4);
    }
  }
}

}  // namespace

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
                  &t.pixels[(static_cast<size_t>(y + bounds_.y0) * t.w + bounds_.x0) * 4],
                  static_cast<size_t>(w) * 4);
    }
  }
  for (size_t i = 0; i < out.size(); i += 4) {
    const int a = out[i + 3];
    for (int c = 0; c < 3; c++) {
      out[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255, (out[i + c] * 255 + a / 2) / a));
    }
  }
  return out;
}

// ---- Path -----------------------------------------------------------------------------------------

void Path::MoveTo(float x, float y) { subpaths_.push_back({{x, y}}); }

void Path::LineTo(float x, float y) {
  if (subpaths_.empty()) subpaths_.push_back({});
  subpaths_.back().push_back({x, y});
}

void Path::AppendVerticesAndIndicesForFilling(std::vector<Vertex>* vertices,
                                              std::vector<uint16_t>* indices) const {
  for (const auto& sp : subpaths_) {
    if (sp.size() < 3) continue;
    const size_t base = vertices->size();
    if (base + sp.size() > 65536) return;  // 16-bit indices cannot reach further
    for (const auto& [x, y] : sp) {
      Vertex v;
      v.dstX = x;
      v.dstY = y;
      vertices->push_back(v);
    }
    for (size_t i = 2; i < sp.size(); i++) {
      indices->push_back(static_cast<uint16_t>(base));
      indices->push_back(static_cast<uint16_t>(base + i - 1));
      indices->push_back(static_cast<uint16_t>(base + i));
    }
  }
}

// ---- batches and stats ----------------------------------------------------------------------------

RenderStats GetRenderStats() { return stats; }
void ResetRenderStats() { stats = RenderStats{}; }

void FlushDrawing() {
  if (!batch.target) return;
  if (windowClear.pending) ResolveWindowClear(batch.target->window && BatchCopiesOver(windowClear.content));
  if (!batch.indices.empty()) {
    BindState(batch.state);
    Upload(batch.vertices, batch.indices);
    DrawElements(batch.indices.size());
    stats.flushes++;
  }
  batch.target.reset();
  batch.sourceRef.reset();
  batch.state = DrawState{};
  batch.vertices.clear();
  batch.indices.clear();
}

void FinishGPU() {
  FlushDrawing();
  if (prog.ready) glFinish();
}

namespace gl_internal {

Image WindowScreen(int fbWidth, int fbHeight, int w, int h, const PixelView& view) {
  Image img = Image::New(fbWidth, fbHeight);
  Texture& t = *img.texture();
  t.window = true;
  t.lw = std::max(w, 1);
  t.lh = std::max(h, 1);
  t.view = view;
  return img;
}

void BeginWindowFrame(const Image& screen) {
  FlushDrawing();
  EnsureProgram();
  const Texture& t = *screen.texture();
  windowClear = WindowClear{true, t.w, t.h, ContentRect(t)};
}

void EndWindowFrame() {
  FlushDrawing();
  ResolveWindowClear(false);  // nothing was drawn into the window
}

}  // namespace gl_internal

}  // namespace quelar::platform
