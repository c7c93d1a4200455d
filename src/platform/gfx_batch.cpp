// The batch of pending draws: consecutive draws with the same key (target, source texture, filter,
// blend, clip) are gathered and submitted as one GL call; the even-odd fills; the window's clear,
// which waits for the frame's first draw.
#include <algorithm>
#include <cmath>

#include "platform/gfx_internal.h"
#include "platform/gl_internal.h"

namespace quelar::platform {

namespace gfx {

// The function-local static is built on the first call, so static initialisation order cannot
// bite. At exit it drops its pages and batch references, whose destructors ask ContextAlive before
// deleting GL objects.
RendererState& renderer() {
  static RendererState state;
  return state;
}

// target.window lands in flip, so draws into the window are turned upside down and draws into
// images are not. The initialiser is positional and must follow DrawState's field order.
DrawState ImageTargetState(const Texture& target, const Source& src, Filter filter, Blend blend, const Rect& clip,
                           bool plain) {
  return DrawState{target.fbo, target.w, target.h, target.window, src, plain, filter, blend, clip};
}

// An empty clip means no scissor at all, not an empty region. GL counts window rows from the
// bottom, so with flip a clip of rows 10 to 30 in a target 100 high starts at 100 - 30 = 70 and
// stays 20 high.
void SetScissor(const Rect& clip, bool flip, int targetH) {
  if (clip.Width() > 0 && clip.Height() > 0) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip.x0, flip ? targetH - clip.y1 : clip.y0, clip.Width(), clip.Height());
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
}

// Sets every piece of state a draw depends on except the stencil, since GL keeps whatever the
// previous draw left. It must run before Upload, which relies on the vertex array bound here.
void BindState(const DrawState& s) {
  Program& prog = renderer().programs;
  glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
  glViewport(0, 0, s.targetW, s.targetH);
  const Shader& sh = s.plain ? prog.plain : prog.clamped;
  glUseProgram(sh.program);
  glBindVertexArray(prog.vao);
  glUniform2f(sh.uTarget, static_cast<float>(s.targetW), static_cast<float>(s.targetH));
  glUniform1f(sh.uFlip, s.flip ? -1.0f : 1.0f);
  glUniform2f(sh.uTexSize, static_cast<float>(s.src.texW), static_cast<float>(s.src.texH));
  // The plain shader has no uLinear, so its location stays -1.
  if (sh.uLinear >= 0) glUniform1i(sh.uLinear, s.filter == Filter::Linear ? 1 : 0);
  glUniform1i(sh.uTex, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s.src.tex);
  // A sampler object overrides the texture's own filter and wrap settings, so one texture can be
  // read nearest in one batch and linear in the next.
  glBindSampler(0, prog.samplers[s.filter == Filter::Linear ? 1 : 0]);
  if (s.blend == Blend::Copy) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    // Colours are premultiplied, so the source is added whole: half-transparent red (0.5, 0, 0,
    // 0.5) over white gives (1, 0.5, 0.5).
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  SetScissor(s.clip, s.flip, s.targetH);
}

// The element buffer binding belongs to the bound vertex array, so BindState has to come first.
// Each call replaces the whole contents of both buffers.
void Upload(std::span<const float> v, std::span<const uint32_t> idx) {
  Program& prog = renderer().programs;
  glBindBuffer(GL_ARRAY_BUFFER, prog.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, prog.ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)), idx.data(),
               GL_STREAM_DRAW);
}

void DrawElements(size_t count) {
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr);
  renderer().stats.drawCalls++;
}

// Pictures in one atlas page share its GL texture, so a batch reading any of them counts as using
// this one. A tex of 0 means no texture and must not match.
bool BatchUses(const Texture& t) {
  Batch& batch = renderer().batch;
  if (!batch.target) return false;
  if (batch.target.get() == &t) return true;
  if (t.page) return batch.state.src.tex == t.page->tex;
  return t.tex && batch.state.src.tex == t.tex;
}

// Returns an empty Rect when the whole target may be drawn, which SetScissor takes as no scissor.
// For a finer canvas the bounds passed in are ignored and its content area is the clip.
Rect ClipFor(const Texture& t, const Rect& bounds) {
  if (t.lw) {
    const Rect c = ContentRect(t);
    if (c.x0 == 0 && c.y0 == 0 && c.x1 == t.w && c.y1 == t.h) return Rect{};
    return c;
  }
  if (bounds.x0 == 0 && bounds.y0 == 0 && bounds.x1 == t.w && bounds.y1 == t.h) return Rect{};
  return bounds;
}

void ClampRect(const Source& where, const Rect& b, float out[4]) {
  out[0] = static_cast<float>(b.x0 + where.ox);
  out[1] = static_cast<float>(b.y0 + where.oy);
  out[2] = static_cast<float>(b.x1 + where.ox);
  out[3] = static_cast<float>(b.y1 + where.oy);
}

GeoM ViewGeoM(const Texture& t) {
  if (!t.lw) return GeoM{};
  return GeoM{
      t.view.scale, 0, 0, t.view.scale, static_cast<double>(t.view.originX), static_cast<double>(t.view.originY)};
}

// The order of the twelve floats must match the attribute sizes 2, 2, 4, 4 set in EnsureProgram.
void PushVertex(std::vector<float>& v, float x, float y, float u, float vv, const float col[4], const float clamp[4]) {
  v.insert(v.end(), {x, y, u, vv, col[0], col[1], col[2], col[3], clamp[0], clamp[1], clamp[2], clamp[3]});
}

// Corners come out top left, top right, bottom left, bottom right, the order kQuadIndices and
// BatchCopiesOver count on. Texture coordinates follow the fraction of w and h, so a 320-wide
// logical picture stored in 640 texels is sampled across all 640. w and h must not be zero.
std::array<float, 4 * kFloatsPerVertex> QuadVertices(const GeoM& m, double w, double h, const float col[4],
                                                     const float clamp[4]) {
  std::array<float, 4 * kFloatsPerVertex> v;
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  const double texW = clamp[2] - clamp[0], texH = clamp[3] - clamp[1];
  for (int i = 0; i < 4; i++) {
    double x = 0, y = 0;
    m.Apply(corners[i][0], corners[i][1], &x, &y);
    const float vertex[kFloatsPerVertex] = {static_cast<float>(x),
                                            static_cast<float>(y),
                                            clamp[0] + static_cast<float>(corners[i][0] / w * texW),
                                            clamp[1] + static_cast<float>(corners[i][1] / h * texH),
                                            col[0],
                                            col[1],
                                            col[2],
                                            col[3],
                                            clamp[0],
                                            clamp[1],
                                            clamp[2],
                                            clamp[3]};
    std::copy(vertex, vertex + kFloatsPerVertex, v.begin() + i * kFloatsPerVertex);
  }
  return v;
}

// Runs at most once per frame, as pending drops at once. It changes the framebuffer, viewport and
// scissor, so it has to precede BindState.
void ResolveWindowClear(bool contentCovered) {
  WindowClear& clear = renderer().windowClear;
  if (!clear.pending) return;
  clear.pending = false;
  const WindowClear& c = clear;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, c.w, c.h);
  glClearColor(0, 0, 0, 1);
  if (!contentCovered) {
    // glClear obeys the scissor, so one left by an earlier draw would limit the clear.
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  const Rect& r = c.content;
  // The side bars take the full height and the other two only the width between them, so none
  // overlap. In an 800 x 600 window with content from x 100 to 700 at full height, only the strips
  // 0 to 100 and 700 to 800 remain.
  for (const Rect& bar :
       {Rect{0, 0, r.x0, c.h}, Rect{r.x1, 0, c.w, c.h}, Rect{r.x0, 0, r.x1, r.y0}, Rect{r.x0, r.y1, r.x1, c.h}}) {
    // Without this skip an empty bar would turn the scissor off and the clear would wipe the whole
    // window.
    if (bar.Width() <= 0 || bar.Height() <= 0) continue;
    SetScissor(bar, true, c.h);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

// True when the pending batch copies axis-aligned quads whose union holds the centre of every
// pixel of r.
bool BatchCopiesOver(const Rect& r) {
  Batch& batch = renderer().batch;
  // Any other blend mixes with what lies beneath, which must then have been cleared.
  if (batch.state.blend != Blend::Copy) return false;
  const size_t quads = batch.vertices.size() / (4 * kFloatsPerVertex);
  // The limit of 64 quads bounds the cell scan below, whose cost grows with the cube of their
  // number.
  if (quads == 0 || quads > 64 || batch.indices.size() != quads * 6) return false;
  std::vector<std::array<float, 4>> rects;  // x0, y0, x1, y1
  // The edges of r join the list so that a strip no quad reaches still forms a cell and is found
  // uncovered.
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
    const std::array<float, 4> q4 = {std::min(x(0), x(1)), std::min(y(0), y(2)), std::max(x(0), x(1)),
                                     std::max(y(0), y(2))};
    rects.push_back(q4);
    xs.insert(xs.end(), {q4[0], q4[2]});
    ys.insert(ys.end(), {q4[1], q4[3]});
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  // Each cell between neighbouring edges is inside a quad wholly or not at all; only cells that
  // hold a pixel centre of r matter.
  const auto holdsCentre = [](float a, float b, int lo, int hi) {
    // Picks the first pixel at or after lo whose centre is not left of a. A cell from 0.6 to 1.4
    // gives pixel 1, whose centre 1.5 lies outside, so the cell is skipped; zero-width cells from
    // repeated edges drop out likewise.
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

// Adds up the angles the wedges span at the apex. A square fanned from a corner turns 45 + 45
// degrees and passes; one fanned all round its centre reaches the full turn and fails.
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
    // Each triangle must start at the apex and take up the last vertex of the one before, as in 0
    // 1 2, 0 2 3.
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
    // A wedge turning back would cover ground already covered.
    if (sign != 0 && sg != sign) return false;
    sign = sg;
    turned += std::atan2(std::abs(cross), dot);
  }
  // The small margin keeps a closed fan from passing when rounding leaves its sum just under a
  // full turn.
  return turned < 2 * M_PI - 1e-9;
}

// Even-odd: every covering triangle inverts the stencil, then colour goes where the count is
// odd, and that pass puts the stencil back to zero for the next fill.
void FillEvenOdd(Texture& t, const Rect& clip, const Source& where, const DrawTrianglesOptions& op,
                 std::span<const float> v, std::span<const uint32_t> idx) {
  // Earlier draws must reach the target first to keep the drawing order.
  FlushDrawing();
  EnsureStencil(t);
  BindState(ImageTargetState(t, where, op.filter, op.blend, clip));
  Upload(v, idx);
  glEnable(GL_STENCIL_TEST);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilMask(0xff);
  glStencilFunc(GL_ALWAYS, 0, 0xff);
  // Inverting flips the value between 0 and 0xff, so it is nonzero exactly after an odd number of
  // triangles.
  glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  DrawElements(idx.size());
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_NOTEQUAL, 0, 0xff);
  // Zeroing on the first hit also stops double blending: where three triangles overlap, the first
  // colours the pixel and the other two fail the test.
  glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
  DrawElements(idx.size());
  glDisable(GL_STENCIL_TEST);
  renderer().stats.flushes++;
}

// The source is compared by GL texture, so different pictures from one atlas page still share a
// batch. The first draw's srcRef then keeps that texture alive for them all.
void Enqueue(const std::shared_ptr<Texture>& target, const Rect& targetBounds, const Source& src,
             std::shared_ptr<void> srcRef, Filter filter, Blend blend, std::span<const float> v,
             std::span<const uint32_t> idx, bool plain) {
  Batch& batch = renderer().batch;
  const Rect clip = ClipFor(*target, targetBounds);
  const DrawState& b = batch.state;
  const bool same = batch.target == target && b.src.tex == src.tex && b.plain == plain && b.filter == filter &&
                    b.blend == blend && b.clip.x0 == clip.x0 && b.clip.y0 == clip.y0 && b.clip.x1 == clip.x1 &&
                    b.clip.y1 == clip.y1;
  if (!same) {
    // Must come before the new key is written, because flushing submits with the old state and
    // then resets the batch.
    FlushDrawing();
    batch.target = target;
    batch.sourceRef = std::move(srcRef);
    batch.state = ImageTargetState(*target, src, filter, blend, clip, plain);
  }
  // Taken before the vertices are appended: after one quad, 48 floats / 12 = 4, so indices 0 1 2 1
  // 3 2 become 4 5 6 5 7 6.
  const uint32_t base = static_cast<uint32_t>(batch.vertices.size() / kFloatsPerVertex);
  batch.vertices.insert(batch.vertices.end(), v.begin(), v.end());
  for (uint32_t i : idx) batch.indices.push_back(base + i);
}

// Has to precede Enqueue, which copies the target's framebuffer name into the batch state.
Source PrepareDraw(Texture& target, Texture& src, const Rect& srcBounds, float clamp[4]) {
  EnsureTarget(target);
  const Source where = PlaceForReading(src);
  ClampRect(where, srcBounds, clamp);
  return where;
}

// Holding the page rather than the picture is enough, since the page owns the GL texture.
std::shared_ptr<void> SourceRef(const std::shared_ptr<Texture>& t) {
  if (t->page) return t->page;
  return t;
}

}  // namespace gfx

using namespace gfx;

// ---- batches and stats ----------------------------------------------------------------------------

RenderStats GetRenderStats() { return renderer().stats; }
void ResetRenderStats() { renderer().stats = RenderStats{}; }

// With no batch it returns early and leaves a window clear pending. Otherwise that clear goes
// first, whatever the target: a batch for an offscreen image passes false, so the whole window is
// cleared.
void FlushDrawing() {
  RendererState& r = renderer();
  Batch& batch = r.batch;
  if (!batch.target) return;
  if (r.windowClear.pending) ResolveWindowClear(batch.target->window && BatchCopiesOver(r.windowClear.content));
  if (!batch.indices.empty()) {
    BindState(batch.state);
    Upload(batch.vertices, batch.indices);
    DrawElements(batch.indices.size());
    r.stats.flushes++;
  }
  // The references are let go only after the draw has been issued.
  batch.target.reset();
  batch.sourceRef.reset();
  batch.state = DrawState{};
  batch.vertices.clear();
  batch.indices.clear();
}

void FinishGPU() {
  FlushDrawing();
  // Until the programs are ready, EnsureProgram has not yet established that there is a context to
  // finish.
  if (renderer().programs.ready) glFinish();
}

namespace gl_internal {

// Flushing comes first, or a batch left from before would use up the new frame's clear. The clear
// is only recorded here and runs in the first flush or in EndWindowFrame.
void BeginWindowFrame(const Image& screen) {
  FlushDrawing();
  gfx::EnsureProgram();
  const Texture& t = *screen.texture();
  renderer().windowClear = WindowClear{true, t.w, t.h, ContentRect(t)};
}

void EndWindowFrame() {
  FlushDrawing();
  ResolveWindowClear(false);  // nothing was drawn into the window
}

}  // namespace gl_internal

}  // namespace quelar::platform
