// Text from TrueType faces. A Font is parsed once from bytes; a Face is the font at a pixel size
// (72 dpi, full hinting). DrawText places a string with the left end of its first baseline at
// (x, y); a newline returns to x one line height lower. Glyphs are rasterised once into an atlas
// and drawn as image draws, so text batches like any other picture.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "common/error.h"
#include "platform/graphics.h"

namespace quelar::platform {

class FontData;  // defined in the implementation

class Font {
 public:
  // Parses TrueType bytes; the bytes must stay alive as long as the font. The error holds the
  // rasteriser's message.
  static Result<Font> Parse(std::span<const uint8_t> bytes);
  bool IsNull() const { return !data_; }
  const std::shared_ptr<FontData>& fontData() const { return data_; }

 private:
  std::shared_ptr<FontData> data_;
};

class FaceData;

class Face {
 public:
  Face() = default;
  // The font at size px (72 dpi: points equal pixels), fully hinted.
  static Result<Face> New(const Font& font, double sizePx);
  bool IsNull() const { return !data_; }
  double Size() const;
  // Distance between baselines, in pixels.
  double LineHeight() const;
  const std::shared_ptr<FaceData>& faceData() const { return data_; }

 private:
  std::shared_ptr<FaceData> data_;
};

// Draws UTF-8 text (invalid bytes are drawn as the missing-glyph box, one per byte). A colour with
// zero opacity draws nothing.
void DrawText(Image& dst, std::string_view text, const Face& face, int x, int y, RGBA color);
// How far DrawText moves its pen along the widest line of text: the room the text takes, counting
// what the face draws (a character it lacks is its missing-glyph box, a combining mark may take
// none).
int TextWidth(std::string_view text, const Face& face);
// The bytes of the longest start of text's first line that takes at most `width` as DrawText
// draws it: it ends between characters, and keeps the marks that combine with its last character.
// A place one line high holds no more than a line, whatever the text brings.
size_t FittingBytes(std::string_view text, const Face& face, int width);

}  // namespace quelar::platform
