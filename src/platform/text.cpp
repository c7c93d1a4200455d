// FreeType-backed text. Glyphs are rendered as 1-bit bitmaps with the monochrome hinter, which
// keeps a pixel font made of squares free of grey fringes, and each rendered glyph becomes a
// small Image, so it lands in a shared atlas page and text batches with other pictures. On a
// canvas finer than its logical size the glyphs are rasterised again at the finer size and put
// on whole pixels, so text is as sharp in a large window as at 1:1; the layout (pen advances,
// baselines) stays that of the logical size.
#include "platform/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quelar::platform {

namespace {

std::string FreeTypeMessage(FT_Error err) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
  static const struct {
    int code;
    const char* message;
  } kErrors[] =
#include FT_ERRORS_H
      ;
  for (const auto& e : kErrors) {
    if (e.message && e.code == err) return std::string("freetype: ") + e.message;
  }
  return "freetype: error " + std::to_string(err);
}

// What the module keeps for the process: the FreeType library, made on first use (fonts are
// parsed on the loader thread, faces made finer on the game thread).
struct TextModule {
  FT_Library library = nullptr;
  TextModule() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
};

// Never destroyed: the faces held by statics use the library until the process ends.
TextModule& state() {
  static auto* m = new TextModule();
  return *m;
}

FT_Library Library() { return state().library; }

struct Glyph {
  Image image;  // null for a blank glyph (space)
  int left = 0, top = 0, advance = 0;
};

// Decodes one UTF-8 sequence at s[i]; answers the code point and its length, or -1 and 1 for a
// byte that does not start a valid sequence.
int32_t DecodeUTF8(std::string_view s, size_t i, size_t* len) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  *len = 1;
  if (c < 0x80) return c;
  int n = 0;
  int32_t cp = 0, min = 0;
  if ((c & 0xe0) == 0xc0) {
    n = 1, cp = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 2, cp = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + n >= s.size()) return -1;
  for (int k = 1; k <= n; k++) {
    if ((b(i + k) & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  *len = static_cast<size_t>(n) + 1;
  return cp;
}

}  // namespace

class FontData {
 public:
  std::span<const uint8_t> bytes;
};

class FaceData {
 public:
  ~FaceData() {
    if (face) FT_Done_Face(face);
  }
  FT_Face face = nullptr;
  std::span<const uint8_t> fontBytes;
  double size = 0;
  int lineHeight = 0;
  std::unordered_map<FT_UInt, Glyph> glyphs;
  // The same font at size * finerScale, for the one finer canvas in use (the window's screen).
  std::unique_ptr<FaceData> finer;
  double finerScale = 0;

  // This face's glyphs at `scale` times its size; null if FreeType cannot make that size.
  FaceData* Finer(double scale);

  const Glyph& Get(FT_UInt index) {
    auto it = glyphs.find(index);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      g.advance = static_cast<int>(std::lround(slot->advance.x / 64.0));
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
      if (w > 0 && h > 0) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
        for (int y = 0; y < h; y++) {
          const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
          for (int x = 0; x < w; x++) {
            bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] >= 128;
            if (!on) continue;
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
          }
        }
        g.image = Image::FromRGBA(w, h, px);
      }
    }
    return glyphs.emplace(index, std::move(g)).first->second;
  }
};

namespace {

Result<std::unique_ptr<FaceData>> NewFaceData(std::span<const uint8_t> bytes, double sizePx) {
  if (!(sizePx > 0 && sizePx < 4096)) return Error("freetype: face size out of range");
  auto d = std::make_unique<FaceData>();
  d->fontBytes = bytes;
  FT_Error err = FT_New_Memory_Face(Library(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &d->face);
  if (err) return Error(FreeTypeMessage(err));
  // 72 dpi: one point is one pixel.
  err = FT_Set_Char_Size(d->face, 0, static_cast<FT_F26Dot6>(std::lround(sizePx * 64)), 72, 72);
  if (err) return Error(FreeTypeMessage(err));
  d->size = sizePx;
  d->lineHeight = static_cast<int>(std::lround(d->face->size->metrics.height / 64.0));
  if (d->lineHeight <= 0) d->lineHeight = static_cast<int>(std::lround(sizePx));
  return Result<std::unique_ptr<FaceData>>(std::move(d));
}

}  // namespace

FaceData* FaceData::Finer(double scale) {
  if (finer && finerScale == scale) return finer.get();
  finer.reset();
  finerScale = scale;
  auto made = NewFaceData(fontBytes, size * scale);
  if (made.err) return nullptr;
  finer = std::move(made.value);
  return finer.get();
}

Result<Font> Font::Parse(std::span<const uint8_t> bytes) {
  FT_Library lib = Library();
  if (!lib) return Error("freetype: cannot initialise the library");
  // A trial open checks the data once, so that a bad font fails here and not at first use.
  FT_Face face = nullptr;
  FT_Error err = FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
  if (err) return Error(FreeTypeMessage(err));
  const bool scalable = FT_IS_SCALABLE(face);
  FT_Done_Face(face);
  if (!scalable) return Error("freetype: the font has no outlines");
  Font f;
  f.data_ = std::make_shared<FontData>();
  f.data_->bytes = bytes;
  return f;
}

Result<Face> Face::New(const Font& font, double sizePx) {
  if (font.IsNull()) return Error("freetype: no font");
  auto d = NewFaceData(font.fontData()->bytes, sizePx);
  if (d.err) return d.err;
  Face f;
  f.data_ = std::move(d.value);
  return f;
}

double Face::Size() const { return data_ ? data_->size : 0; }
double Face::LineHeight() const { return data_ ? data_->lineHeight : 0; }

namespace {

// Calls each(glyph index, its glyph, the byte after its character) for each character of text
// until it answers false, and newline() at each line break.
template <class Each, class NewLine>
void EachGlyph(FaceData& fd, std::string_view text, Each&& each, NewLine&& newline) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const int32_t cp = DecodeUTF8(text, i, &len);
    i += len;
    if (cp == '\n') {
      newline();
      continue;
    }
    const FT_UInt index = cp < 0 ? 0 : FT_Get_Char_Index(fd.face, static_cast<FT_ULong>(cp));
    if (!each(index, fd.Get(index), i)) return;
  }
}

}  // namespace

int TextWidth(std::string_view text, const Face& face) {
  if (face.IsNull()) return 0;
  int widest = 0, pen = 0;
  EachGlyph(
      *face.faceData(), text,
      [&](FT_UInt, const Glyph& g, size_t) {
        widest = std::max(widest, pen += g.advance);
        return true;
      },
      [&] { pen = 0; });
  return widest;
}

size_t FittingBytes(std::string_view text, const Face& face, int width) {
  text = text.substr(0, text.find('\n'));
  if (face.IsNull()) return text.size();
  size_t fits = 0;
  int pen = 0;
  EachGlyph(
      *face.faceData(), text,
      [&](FT_UInt, const Glyph& g, size_t end) {
        if ((pen += g.advance) > width) return false;
        fits = end;
        return true;
      },
      [] {});
  return fits;
}

void DrawText(Image& dst, std::string_view text, const Face& face, int x, int y, RGBA color) {
  if (color.a == 0 || face.IsNull() || dst.IsNull()) return;
  FaceData& fd = *face.faceData();
  DrawImageOptions op;
  const float a = color.a / 255.0f;
  op.colorScale = ColorScale{color.r / 255.0f * a, color.g / 255.0f * a, color.b / 255.0f * a, a};
  // On a finer canvas each glyph comes from the finer face and lands on whole pixels of the
  // canvas: the placement below undoes the canvas's view, which then puts it back.
  const PixelView view = dst.View();
  FaceData* fine = view.scale != 1 ? fd.Finer(view.scale) : nullptr;
  int penX = x, penY = y;
  auto draw = [&](FT_UInt index, const Glyph& g, size_t) {
    if (fine) {
      const Glyph& fg = fine->Get(index);
      if (!fg.image.IsNull()) {
        const double px = std::lround(view.originX + penX * view.scale) + fg.left;
        const double py = std::lround(view.originY + penY * view.scale) - fg.top;
        op.geoM = GeoM{};
        op.geoM.Scale(1 / view.scale, 1 / view.scale);
        op.geoM.Translate((px - view.originX) / view.scale, (py - view.originY) / view.scale);
        dst.DrawImage(fg.image, op);
      }
    } else if (!g.image.IsNull()) {
      op.geoM = GeoM{};
      op.geoM.Translate(penX + g.left, penY - g.top);
      dst.DrawImage(g.image, op);
    }
    penX += g.advance;
    return true;
  };
  EachGlyph(fd, text, draw, [&] {
    penX = x;
    penY += fd.lineHeight;
  });
}

}  // namespace quelar::platform
