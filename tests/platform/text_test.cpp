#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/gl_support.h"
#include "platform/window.h"

namespace quelar::platform {
namespace {

using testing::FaceOfSize;
using testing::GLTest;
using testing::Pixel;
using testing::Pixels;

class TextTest : public GLTest {};

// Every lit pixel of [x0, x1) x [y0, y1) as a string of '#' and '.', for comparing glyph shapes.
std::string Shape(const Pixels& px, int x0, int y0, int x1, int y1) {
  std::string s;
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) s += px.At(x, y).a ? '#' : '.';
    s += '\n';
  }
  return s;
}

TEST_F(TextTest, FaceMetricsFollowTheSize) {
  for (double size : {20.0, 32.0, 64.0}) {
    const Face face = FaceOfSize(size);
    EXPECT_EQ(face.Size(), size);
    EXPECT_EQ(face.LineHeight(), size);
  }
}

TEST_F(TextTest, TitleLineFillsItsBandAndNothingAround) {
  Image screen = Image::New(1100, 700);
  DrawText(screen, "PRESS SPACE TO START", FaceOfSize(32), 230, 253, RGBA{128, 0, 0, 255});
  const Pixels px(screen);
  // 20 characters of 32 pixels, capitals from 1/8 em above the baseline up to one em.
  const int inside = px.CountLit(230, 221, 870, 253);
  EXPECT_GT(inside, 20 * 100);
  EXPECT_EQ(px.CountLit(0, 0, 1100, 700), inside) << "lit pixels outside x 230..870, y 221..253";
  // Each letter cell holds ink (the two spaces stay empty).
  const std::string text = "PRESS SPACE TO START";
  for (int i = 0; i < 20; i++) {
    const int lit = px.CountLit(230 + 32 * i, 221, 262 + 32 * i, 253);
    if (text[i] == ' ')
      EXPECT_EQ(lit, 0) << i;
    else
      EXPECT_GT(lit, 50) << "character " << i;
  }
  // Crisp: a pixel is either the text colour or untouched, never a blend of the two.
  for (int y = 215; y < 260; y++) {
    for (int x = 225; x < 875; x++) {
      const Pixel p = px.At(x, y);
      ASSERT_TRUE(p == (Pixel{0, 0, 0, 0}) || p == (Pixel{128, 0, 0, 255})) << x << "," << y;
    }
  }
}

TEST_F(TextTest, PixelFontGlyphsAreSharpAtEverySizeTheGameUses) {
  for (int size : {20, 32, 64}) {
    Image canvas = Image::New(4 * size, 2 * size);
    DrawText(canvas, "Q0y_", FaceOfSize(size), 0, size, RGBA{255, 255, 255, 255});
    const Pixels px(canvas);
    int lit = 0;
    for (int y = 0; y < px.h; y++) {
      for (int x = 0; x < px.w; x++) {
        const int a = px.At(x, y).a;
        ASSERT_TRUE(a == 0 || a == 255) << "size " << size << " at " << x << "," << y;
        lit += a != 0;
      }
    }
    EXPECT_GT(lit, size * size / 2) << size;
    EXPECT_EQ(px.CountLit(0, size, px.w, px.h), 0) << "nothing below the baseline at " << size;
  }
}

// On a canvas finer than its logical size (a 1920x1080 window: 1080 / 700), text is rasterised
// at the finer size: every pixel of the canvas is the text colour or untouched, and the line
// stands in the same logical band as at 1:1.
TEST_F(TextTest, OnAFinerCanvasTextIsRasterisedAtItsResolutionInTheSamePlace) {
  const double scale = 1080.0 / 700.0;
  Image fine = Image::NewScaled(1100, 700, scale);
  DrawText(fine, "PRESS SPACE TO START", FaceOfSize(32), 230, 253, RGBA{128, 0, 0, 255});
  // The canvas's own pixels, copied one to one onto a plain image of its size.
  const int pw = static_cast<int>(std::lround(1100 * scale)), ph = static_cast<int>(std::lround(700 * scale));
  Image raw = Image::New(pw, ph);
  DrawImageOptions op;
  op.geoM.Scale(static_cast<double>(pw) / 1100, static_cast<double>(ph) / 700);
  raw.DrawImage(fine, op);
  const Pixels px(raw);
  int lit = 0, x0 = pw, y0 = ph, x1 = 0, y1 = 0;
  for (int y = 0; y < ph; y++) {
    for (int x = 0; x < pw; x++) {
      const Pixel p = px.At(x, y);
      ASSERT_TRUE(p == (Pixel{0, 0, 0, 0}) || p == (Pixel{128, 0, 0, 255})) << x << "," << y;
      if (p.a == 0) continue;
      lit++;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  Image plain = Image::New(1100, 700);
  DrawText(plain, "PRESS SPACE TO START", FaceOfSize(32), 230, 253, RGBA{128, 0, 0, 255});
  const Pixels pp(plain);
  int litPlain = 0, px0 = 1100, py0 = 700, px1 = 0, py1 = 0;
  for (int y = 0; y < 700; y++) {
    for (int x = 0; x < 1100; x++) {
      if (pp.At(x, y).a == 0) continue;
      litPlain++;
      px0 = std::min(px0, x), py0 = std::min(py0, y), px1 = std::max(px1, x + 1), py1 = std::max(py1, y + 1);
    }
  }
  EXPECT_NEAR(lit, litPlain * scale * scale, litPlain * scale * scale * 0.15) << "ink at the finer size";
  EXPECT_NEAR(x0 / scale, px0, 2);
  EXPECT_NEAR(x1 / scale, px1, 2);
  EXPECT_NEAR(y0 / scale, py0, 2);
  EXPECT_NEAR(y1 / scale, py1, 2);
  // Read back at its logical size, it shows the line where the 1:1 canvas has it.
  EXPECT_NEAR(Pixels(fine).CountLit(230, 221, 870, 253), litPlain, litPlain * 0.1);
  EXPECT_EQ(Pixels(fine).CountLit(0, 0, 1100, 700), Pixels(fine).CountLit(226, 217, 874, 257));
}

TEST_F(TextTest, MissingCharactersAndInvalidBytesDrawOneBoxEach) {
  const Face face = FaceOfSize(32);
  // U+4E00 is not in the font; 0xFF and a lone continuation byte are not UTF-8.
  Image canvas = Image::New(200, 40);
  DrawText(canvas,
           "\xe4\xb8\x80"
           "A\xff\x80",
           face, 0, 32, RGBA{255, 255, 255, 255});
  const Pixels px(canvas);
  const std::string box = Shape(px, 0, 0, 32, 32);
  EXPECT_GT(px.CountLit(0, 0, 32, 32), 100) << "the missing-glyph box is drawn";
  EXPECT_GT(px.CountLit(32, 0, 64, 32), 50) << "the next character follows one em later";
  EXPECT_EQ(Shape(px, 64, 0, 96, 32), box) << "an invalid byte draws the box";
  EXPECT_EQ(Shape(px, 96, 0, 128, 32), box) << "one box per invalid byte";
  EXPECT_EQ(px.CountLit(128, 0, 200, 40), 0);
  EXPECT_EQ(TextWidth("\xe4\xb8\x80"
                      "A\xff\x80",
                      face),
            4 * 32)
      << "the room the boxes take";
  EXPECT_EQ(TextWidth("e\xcc\x81", face), 32) << "a combining accent takes no room of its own";
  // What fits in two places: a start that ends between characters, with the accent of its last.
  EXPECT_EQ(FittingBytes("Ae\xcc\x81"
                         "B",
                         face, 64),
            4u);
  EXPECT_EQ(FittingBytes("\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80", face, 64), 6u);
  EXPECT_EQ(FittingBytes("AB", face, 31), 0u);

  Image letter = Image::New(40, 40);
  DrawText(letter, "A", face, 0, 32, RGBA{255, 255, 255, 255});
  EXPECT_EQ(Shape(Pixels(letter), 0, 0, 32, 32), Shape(px, 32, 0, 64, 32));
}

TEST_F(TextTest, NewlineReturnsToXOneFaceSizeLower) {
  const Face face = FaceOfSize(32);
  Image canvas = Image::New(120, 120);
  DrawText(canvas, "AB\nB", face, 20, 40, RGBA{255, 255, 255, 255});
  const Pixels px(canvas);
  EXPECT_EQ(Shape(px, 20, 40, 52, 72), Shape(px, 52, 8, 84, 40));
  EXPECT_GT(px.CountLit(20, 40, 52, 72), 50);
  EXPECT_EQ(px.CountLit(52, 40, 120, 120), 0);
  EXPECT_EQ(TextWidth("AB\nB", face), 64) << "the widest line";
  EXPECT_EQ(FittingBytes("A\nB", face, 64), 1u) << "a fit ends with its first line";
}

TEST_F(TextTest, ColourIsStraightAndBlendedOverTheBackground) {
  struct Case {
    RGBA colour;
    Pixel want;
  };
  const Case cases[] = {
      {{128, 0, 0, 200}, {100, 0, 0, 255}},  // 128 x 200/255 over black
      {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{0, 255, 0, 0}, {0, 0, 0, 255}},  // zero opacity draws nothing
  };
  for (const Case& c : cases) {
    Image canvas = Image::New(40, 40);
    canvas.Fill(RGBA{0, 0, 0, 255});
    DrawText(canvas, "\xe4\xb8\x80", FaceOfSize(32), 0, 32, c.colour);  // the box: solid ink
    const Pixels px(canvas);
    Pixel brightest;
    for (int y = 0; y < 32; y++) {
      for (int x = 0; x < 32; x++) {
        const Pixel p = px.At(x, y);
        if (p.r + p.g + p.b > brightest.r + brightest.g + brightest.b) brightest = p;
      }
    }
    if (c.colour.a == 0) brightest = px.At(16, 16);
    EXPECT_TRUE(testing::Near(brightest, c.want, 2)) << brightest;
  }
  Image untouched = Image::New(40, 40);
  DrawText(untouched, "HELLO", FaceOfSize(32), 0, 32, RGBA{255, 255, 255, 0});
  EXPECT_EQ(Pixels(untouched).CountLit(0, 0, 40, 40), 0);
}

TEST(FontTest, BadDataGivesTheRasterisersMessage) {
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  std::vector<uint8_t> truncated(testing::FontBytes().begin(), testing::FontBytes().begin() + 64);
  for (const auto& bytes : {junk, truncated, std::vector<uint8_t>{}}) {
    const Result<Font> f = Font::Parse(bytes);
    EXPECT_TRUE(f.err);
    EXPECT_EQ(f.err.Message().rfind("freetype: ", 0), 0u) << f.err.Message();
  }
  EXPECT_TRUE(Face::New(Font{}, 32).err);
}

// A picture of the game's kinds of drawing, kept in the build folder to look at.
TEST_F(TextTest, ScreenshotOfTitleLikeDrawing) {
  Image screen = Image::New(1100, 700);
  screen.Fill(RGBA{10, 10, 30, 255});
  DrawText(screen, "QUELAR", FaceOfSize(64), 358, 175, RGBA{128, 0, 0, 200});
  DrawText(screen, "QUELAR", FaceOfSize(64), 368, 175, RGBA{128, 128, 128, 200});
  DrawText(screen, "PRESS SPACE TO START", FaceOfSize(32), 230, 253, RGBA{128, 0, 0, 255});
  DrawText(screen, " 1 - alice            12345\n 2 - bob \xc3\xa9\xe4\xb8\x80", FaceOfSize(20), 250, 350,
           RGBA{255, 255, 255, 255});
  DrawText(screen, "PRESS Q TO EXIT", FaceOfSize(32), 20, 680, RGBA{128, 128, 128, 255});
  const std::string path = QUELAR_BIN_DIR "/text_screenshot.png";
  EXPECT_FALSE(WritePNG(path, 1100, 700, screen.ReadPixels()));
}

}  // namespace
}  // namespace quelar::platform
