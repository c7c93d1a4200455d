// Where pictures live: CPU pixels until first use, then a slot of a shared atlas page (small
// pictures) or a texture of their own, and a framebuffer once something draws onto them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/gl_internal.h"

namespace quelar::platform::gfx {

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

Source PlaceForReading(Texture& t) {
  EnsureProgram();
  if (!t.tex && !t.page) {
    const bool small = t.w <= kAtlasMaxSide && t.h <= kAtlasMaxSide;
    if (small) {
      const int pw = t.w + 2 * kAtlasPadding, ph = t.h + 2 * kAtlasPadding;
      int x = 0, y = 0;
      std::shared_ptr<AtlasPage> page;
      const bool tiny = t.w <= kTinyMaxSide && t.h <= kTinyMaxSide;
      auto& pages = tiny ? renderer().tinyPages : renderer().atlasPages;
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

void ReadUploaded(const Texture& t, int x, int y, int w, int h, uint8_t* out) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.page ? t.page->tex : t.tex, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(t.ox + x, t.oy + y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

void PullPixels(Texture& t) {
  if (t.gpuTruth() || !t.onGPU) return;
  t.pixels.assign(static_cast<size_t>(t.w) * t.h * 4, 0);
  ReadUploaded(t, 0, 0, t.w, t.h, t.pixels.data());
  t.onGPU = false;
}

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

Rect ContentRect(const Texture& t) {
  const int x1 = t.view.originX + static_cast<int>(std::lround(t.lw * t.view.scale));
  const int y1 = t.view.originY + static_cast<int>(std::lround(t.lh * t.view.scale));
  return Rect{t.view.originX, t.view.originY, std::min(x1, t.w), std::min(y1, t.h)};
}

}  // namespace quelar::platform::gfx
