#include "platform/graphics.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/gl_internal.h"
#include "platform/gl_support.h"

namespace quelar::platform {
namespace {

using testing::GLTest;
using testing::Near;
using testing::Pixel;
using testing::Pixels;
using testing::Solid;

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

TEST(GeoMTest, EachStepAppliesAfterThePreviousOnes) {
  struct Case {
    const char* name;
    void (*build)(GeoM&);
    double x, y, wantX, wantY;
  };
  const Case cases[] = {
      {"scale then translate",
       [](GeoM& m) {
         m.Scale(2, 3);
         m.Translate(10, 20);
       },
       1, 1, 12, 23},
      {"translate then scale",
       [](GeoM& m) {
         m.Translate(10, 20);
         m.Scale(2, 3);
       },
       1, 1, 22, 63},
      {"rotate quarter turn clockwise", [](GeoM& m) { m.Rotate(std::numbers::pi / 2); }, 1, 0, 0, 1},
      {"translate then rotate",
       [](GeoM& m) {
         m.Translate(1, 0);
         m.Rotate(std::numbers::pi / 2);
       },
       0, 0, 0, 1},
      {"rotate then translate",
       [](GeoM& m) {
         m.Rotate(std::numbers::pi);
         m.Translate(5, 5);
       },
       1, 2, 4, 3},
  };
  for (const Case& c : cases) {
    GeoM m;
    c.build(m);
    double x = 0, y = 0;
    m.Apply(c.x, c.y, &x, &y);
    EXPECT_NEAR(x, c.wantX, 1e-9) << c.name;
    EXPECT_NEAR(y, c.wantY, 1e-9) << c.name;
  }
}

TEST(PathTest, FansEachSubpathAndSkipsShortOnes) {
  Path p;
  p.MoveTo(0, 0);
  p.LineTo(10, 0);  // two points: no triangle
  p.MoveTo(0, 0);
  p.LineTo(4, 0);
  p.LineTo(4, 4);
  p.LineTo(0, 4);
  std::vector<Vertex> v;
  std::vector<uint16_t> idx;
  p.AppendVerticesAndIndicesForFilling(&v, &idx);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(idx, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(v[2].dstX, 4);
  EXPECT_EQ(v[2].dstY, 4);
}

// A 64x64 blue sheet holding a 40x20 picture at (10, 10): left half red, right half green.
Image SheetWithPicture() {
  std::vector<uint8_t> px(64 * 64 * 4);
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      uint8_t* p = &px[(y * 64 + x) * 4];
      const bool inside = x >= 10 && x < 50 && y >= 10 && y < 30;
      p[0] = inside && x < 30 ? 255 : 0;
      p[1] = inside && x >= 30 ? 255 : 0;
      p[2] = inside ? 0 : 255;
      p[3] = 255;
    }
  }
  return Image::FromRGBA(64, 64, px);
}

class DrawTest : public GLTest {};

TEST_F(DrawTest, RotatedSubImageLandsWhereTheTransformSaysWithoutBleeding) {
  const Image sheet = SheetWithPicture();
  const Image pic = sheet.SubImage(Rect{10, 10, 50, 30});
  ASSERT_EQ(pic.Width(), 40);
  ASSERT_EQ(pic.Height(), 20);
  for (Filter filter : {Filter::Nearest, Filter::Linear}) {
    SCOPED_TRACE(filter == Filter::Linear ? "linear" : "nearest");
    Image canvas = Image::New(200, 200);
    DrawImageOptions op;
    op.filter = filter;
    // Local (x, y) goes to (100 - y, 50 + x): the picture covers x 80..100, y 50..90, red above.
    op.geoM.Rotate(std::numbers::pi / 2);
    op.geoM.Translate(100, 50);
    canvas.DrawImage(pic, op);
    const Pixels px(canvas);
    EXPECT_EQ(px.At(90, 55), kRed);
    EXPECT_EQ(px.At(82, 65), kRed);
    EXPECT_EQ(px.At(90, 75), kGreen);
    EXPECT_EQ(px.At(98, 88), kGreen);
    EXPECT_EQ(px.At(90, 45), kClear);
    EXPECT_EQ(px.At(90, 95), kClear);
    EXPECT_EQ(px.At(75, 60), kClear);
    EXPECT_EQ(px.At(105, 60), kClear);
    // The blue around the picture in its sheet never shows, not even at the edges.
    for (int y = 0; y < 200; y++) {
      for (int x = 0; x < 200; x++) ASSERT_EQ(px.At(x, y).b, 0) << x << "," << y;
    }
  }
}

TEST_F(DrawTest, ScaledLinearDrawOfSubImageKeepsToItsOwnPixels) {
  const Image pic = SheetWithPicture().SubImage(Rect{10, 10, 50, 30});
  Image canvas = Image::New(200, 200);
  DrawImageOptions op;
  op.filter = Filter::Linear;
  op.geoM.Scale(2.7, 2.7);
  op.geoM.Translate(3.3, 7.6);
  canvas.DrawImage(pic, op);
  const Pixels px(canvas);
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 200; x++) ASSERT_EQ(px.At(x, y).b, 0) << x << "," << y;
  }
  EXPECT_EQ(px.At(10, 20), kRed);
  EXPECT_EQ(px.At(100, 50), kGreen);
}

TEST_F(DrawTest, SubImageIsCutToTheBoundsOfItsParent) {
  const Image sheet = Solid(10, 10, Pixel{255, 0, 0, 255});
  const Image cut = sheet.SubImage(Rect{6, 6, 20, 20});
  EXPECT_EQ(cut.Bounds().x1, 10);
  EXPECT_EQ(cut.Width(), 4);
  EXPECT_EQ(cut.SubImage(Rect{0, 0, 3, 3}).Width(), 0);
  Image canvas = Image::New(20, 20);
  canvas.DrawImage(cut, DrawImageOptions{});
  const Pixels px(canvas);
  EXPECT_EQ(px.CountLit(0, 0, 20, 20), 16);
}

// The L of the life bar: bars x 10..30 and y 10..30, notch x 30..60, y 30..60. The path starts at
// a corner from which the fan covers part of the notch twice, so only the even-odd rule leaves it empty.
std::vector<std::pair<float, float>> LShape() { return {{60, 30}, {30, 30}, {30, 60}, {10, 60}, {10, 10}, {60, 10}}; }

void FillPoly(Image& dst, const std::vector<std::pair<float, float>>& pts, FillRule rule, float r, float g, float b,
              float a) {
  static Image white = [] {
    Image img = Image::New(3, 3);
    img.Fill(RGBA{255, 255, 255, 255});
    return img;
  }();
  Path path;
  for (size_t i = 0; i < pts.size(); i++) {
    if (i == 0)
      path.MoveTo(pts[i].first, pts[i].second);
    else
      path.LineTo(pts[i].first, pts[i].second);
  }
  std::vector<Vertex> v;
  std::vector<uint16_t> idx;
  path.AppendVerticesAndIndicesForFilling(&v, &idx);
  for (auto& vx : v) {
    vx.srcX = vx.srcY = 1;
    vx.r = r, vx.g = g, vx.b = b, vx.a = a;
  }
  DrawTrianglesOptions op;
  op.fillRule = rule;
  dst.DrawTriangles(v, idx, white.SubImage(Rect{1, 1, 2, 2}), op);
}

TEST_F(DrawTest, EvenOddFillsExactlyTheL) {
  Image canvas = Image::New(80, 80);
  FillPoly(canvas, LShape(), FillRule::EvenOdd, 1, 0, 0, 1);
  const Pixels px(canvas);
  for (auto [x, y] : {std::pair{20, 50}, {20, 20}, {50, 20}, {11, 11}, {58, 28}, {28, 58}}) {
    EXPECT_EQ(px.At(x, y), kRed) << "inside " << x << "," << y;
  }
  for (auto [x, y] : {std::pair{35, 40}, {40, 45}, {50, 35}, {31, 31}, {58, 58}, {70, 20}, {5, 5}, {20, 70}}) {
    EXPECT_EQ(px.At(x, y), kClear) << "outside " << x << "," << y;
  }
  EXPECT_EQ(px.CountLit(0, 0, 80, 80), 20 * 50 + 30 * 20);

  // The stencil is left clean: a second fill on the same target is not inverted by the first.
  FillPoly(canvas, LShape(), FillRule::EvenOdd, 0, 0, 1, 1);
  const Pixels again(canvas);
  EXPECT_EQ(again.At(20, 50), kBlue);
  EXPECT_EQ(again.At(35, 40), kClear);
}

// The window's framebuffer has no stencil: even-odd fills drawn into it (the L, and a convex
// rectangle as the life bar is) come out as on a canvas of the same resolution that has one.
TEST_F(DrawTest, EvenOddFillsIntoTheWindowMatchACanvas) {
  PixelView view;
  view.scale = 2;
  view.originX = 6;
  view.originY = 4;
  Image window = gl_internal::WindowScreen(200, 180, 80, 80, view);
  Image canvas = Image::NewScaled(80, 80, 2);
  const std::vector<std::pair<float, float>> bar = {{10, 70}, {60, 70}, {60, 76}, {10, 76}};
  for (Image* target : {&window, &canvas}) {
    target->Fill(RGBA{0, 0, 0, 255});
    FillPoly(*target, LShape(), FillRule::EvenOdd, 1, 0, 0, 1);
    FillPoly(*target, bar, FillRule::EvenOdd, 0, 1, 0, 1);
  }
  const Pixels w(window), c(canvas);
  ASSERT_EQ(w.rgba.size(), c.rgba.size());
  int differ = 0;
  for (int y = 0; y < 80; y++) {
    for (int x = 0; x < 80; x++) differ += !(w.At(x, y) == c.At(x, y));
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(w.At(20, 50), kRed);
  EXPECT_EQ(w.At(35, 40), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(w.At(30, 72), kGreen);
}

// Each frame into the window starts from black; when its first draw copies opaque pictures over
// the whole logical screen the clear is skipped, which must not show: a frame that covers only
// part of it still starts from black.
TEST_F(DrawTest, WindowFramesStartFromBlackWhetherOrNotTheFirstDrawCoversThem) {
  PixelView view;
  view.scale = 1.5;
  view.originX = 10;
  Image window = gl_internal::WindowScreen(200, 150, 80, 100, view);
  auto frame = [&](const std::vector<std::pair<double, double>>& tilesAt, int tileW, int tileH) {
    gl_internal::BeginWindowFrame(window);
    for (auto [x, y] : tilesAt) {
      DrawImageOptions op;
      op.geoM.Translate(x, y);
      window.DrawImage(Solid(tileW, tileH, kRed), op);
    }
    gl_internal::EndWindowFrame();
    return Pixels(window);
  };
  // Two tiles that meet at x 40 cover the screen.
  const Pixels covered = frame({{0, 0}, {40, 0}}, 40, 100);
  EXPECT_EQ(covered.CountLit(0, 0, 80, 100), 8000);
  EXPECT_EQ(covered.At(0, 0), kRed);
  EXPECT_EQ(covered.At(79, 99), kRed);
  // Tiles that leave a strip at the right bare do not count as covering: the strip is black
  // again, not the red of the frame before.
  const Pixels strip = frame({{0, 0}, {0, 50}}, 70, 50);
  EXPECT_EQ(strip.At(75, 20), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(strip.At(60, 20), kRed);
  // One small tile: the red of the frame before is gone everywhere else.
  const Pixels part = frame({{10, 10}}, 20, 20);
  EXPECT_EQ(part.At(15, 15), kRed);
  EXPECT_EQ(part.At(50, 50), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(part.At(0, 99), (Pixel{0, 0, 0, 255}));
}

TEST_F(DrawTest, FillAllCoversTheNotchThatEvenOddLeavesOut) {
  Image canvas = Image::New(80, 80);
  FillPoly(canvas, LShape(), FillRule::FillAll, 1, 0, 0, 1);
  EXPECT_EQ(Pixels(canvas).At(35, 40), kRed);  // under the first two fan triangles
}

TEST_F(DrawTest, TwoPointsDrawNothing) {
  Image canvas = Image::New(80, 80);
  FillPoly(canvas, {{10, 10}, {60, 60}}, FillRule::EvenOdd, 1, 0, 0, 1);
  EXPECT_EQ(Pixels(canvas).CountLit(0, 0, 80, 80), 0);
}

TEST_F(DrawTest, TranslucentFillIsThePlainColourOverTheBackground) {
  Image canvas = Image::New(80, 80);
  canvas.Fill(RGBA{0, 0, 0, 255});
  FillPoly(canvas, LShape(), FillRule::EvenOdd, 1, 1, 0, 0.5f);
  EXPECT_TRUE(Near(Pixels(canvas).At(20, 20), Pixel{128, 128, 0, 255}, 2)) << Pixels(canvas).At(20, 20);
}

TEST_F(DrawTest, ColourScaleActsOnPremultipliedColour) {
  struct Case {
    const char* name;
    Pixel src;
    ColorScale scale;
    Pixel want;
  };
  auto alpha = [](float a) {
    ColorScale c;
    c.ScaleAlpha(a);
    return c;
  };
  const Case cases[] = {
      {"half alpha white over black", {255, 255, 255, 255}, alpha(0.5f), {128, 128, 128, 255}},
      {"channels scaled", {255, 255, 255, 255}, ColorScale{1, 0.5f, 0, 1}, {255, 128, 0, 255}},
      {"translucent source at quarter alpha", {255, 0, 0, 128}, alpha(0.25f), {32, 0, 0, 255}},
      {"zero alpha leaves black", {255, 255, 255, 255}, alpha(0), {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Image canvas = Image::New(8, 8);
    canvas.Fill(RGBA{0, 0, 0, 255});
    DrawImageOptions op;
    op.colorScale = c.scale;
    canvas.DrawImage(Solid(8, 8, c.src), op);
    const Pixel got = Pixels(canvas).At(4, 4);
    EXPECT_TRUE(Near(got, c.want, 2)) << c.name << ": " << got;
  }
}

TEST_F(DrawTest, CopyBlendReplacesInsteadOfBlending) {
  Image canvas = Image::New(8, 8);
  canvas.Fill(RGBA{0, 0, 255, 255});
  DrawImageOptions op;
  op.blend = Blend::Copy;
  canvas.DrawImage(Solid(4, 4, Pixel{255, 0, 0, 128}), op);
  const Pixels px(canvas);
  EXPECT_TRUE(Near(px.At(1, 1), Pixel{255, 0, 0, 128}, 2)) << px.At(1, 1);
  EXPECT_EQ(px.At(6, 6), kBlue);
}

TEST_F(DrawTest, CanvasDrawnOntoScreenCarriesWhatWasDrawnIntoIt) {
  Image canvas = Image::New(50, 50);
  canvas.DrawImage(Solid(10, 10, kRed), DrawImageOptions{});
  Image screen = Image::New(100, 100);
  screen.Fill(RGBA{0, 0, 255, 255});
  DrawImageOptions op;
  op.geoM.Translate(30, 40);
  screen.DrawImage(canvas, op);
  const Pixels px(screen);
  EXPECT_EQ(px.At(35, 45), kRed);
  EXPECT_EQ(px.At(45, 55), kBlue);  // transparent part of the canvas leaves the screen alone
  EXPECT_EQ(px.At(5, 5), kBlue);

  // Clear, then fill a sub-image: only its bounds change.
  canvas.Clear();
  canvas.SubImage(Rect{0, 0, 10, 50}).Fill(RGBA{0, 255, 0, 255});
  const Pixels c(canvas);
  EXPECT_EQ(c.At(5, 5), kGreen);
  EXPECT_EQ(c.At(15, 5), kClear);
  EXPECT_EQ(c.CountLit(0, 0, 50, 50), 500);
}

// A canvas 1.5 times finer than its logical size, as the screen is in a large window: draws keep
// logical coordinates, the canvas reads back at its logical size, and drawn onto a 1:1 image it
// lands where a canvas of its logical size would.
TEST_F(DrawTest, FinerCanvasKeepsLogicalPlacesAtItsOwnResolution) {
  Image fine = Image::NewScaled(40, 20, 1.5);
  EXPECT_EQ(fine.Width(), 40);
  EXPECT_EQ(fine.Height(), 20);
  EXPECT_EQ(fine.View().scale, 1.5);
  fine.Fill(RGBA{0, 0, 255, 255});
  DrawImageOptions op;
  op.geoM.Translate(10, 4);
  fine.DrawImage(Solid(6, 6, kRed), op);
  const Pixels px(fine);
  ASSERT_EQ(px.w, 40);
  EXPECT_EQ(px.At(10, 4), kRed);
  EXPECT_EQ(px.At(15, 9), kRed);
  EXPECT_EQ(px.At(9, 4), kBlue);
  EXPECT_EQ(px.At(16, 9), kBlue);
  EXPECT_EQ(px.CountLit(0, 0, 40, 20), 800) << "the fill covers the whole logical area";

  Image like = fine.NewLike();
  EXPECT_EQ(like.View().scale, 1.5);
  EXPECT_EQ(Pixels(like).CountLit(0, 0, 40, 20), 0) << "a new canvas like it starts transparent";

  Image screen = Image::New(60, 30);
  op = DrawImageOptions{};
  op.geoM.Translate(5, 5);
  screen.DrawImage(fine, op);
  const Pixels s(screen);
  EXPECT_EQ(s.At(15, 9), kRed);
  EXPECT_EQ(s.At(20, 14), kRed);
  EXPECT_EQ(s.At(14, 9), kBlue);
  EXPECT_EQ(s.At(44, 24), kBlue);
  EXPECT_EQ(s.At(45, 25), kClear);
  EXPECT_EQ(s.CountLit(0, 0, 60, 30), 800);
}

// An opaque picture is drawn without blending; the result is what blending would give, however
// its colour is scaled, and a picture with transparent pixels still blends.
TEST_F(DrawTest, OpaquePicturesCoverAndTranslucentOnesStillBlend) {
  Image canvas = Image::New(8, 4);
  canvas.Fill(RGBA{0, 0, 255, 255});
  DrawImageOptions op;
  op.colorScale.Scale(0.5, 1, 1, 1);
  canvas.DrawImage(Solid(4, 4, kRed), op);
  std::vector<uint8_t> half(4 * 4 * 4, 0);
  for (size_t i = 0; i < half.size(); i += 4) half[i] = 255, half[i + 3] = i < 32 ? 255 : 0;
  op = DrawImageOptions{};
  op.geoM.Translate(4, 0);
  canvas.DrawImage(Image::FromRGBA(4, 4, half), op);
  const Pixels px(canvas);
  EXPECT_TRUE(Near(px.At(1, 1), Pixel{128, 0, 0, 255}, 1)) << px.At(1, 1);
  EXPECT_EQ(px.At(5, 1), kRed);
  EXPECT_EQ(px.At(5, 3), kBlue) << "the transparent half of the picture leaves the target alone";
}

TEST_F(DrawTest, FillBeforeAndAfterUseAndOnAPicture) {
  Image pic = Solid(4, 4, kRed);
  Image canvas = Image::New(12, 4);
  canvas.DrawImage(pic, DrawImageOptions{});  // places pic in an atlas page
  pic.Fill(RGBA{0, 255, 0, 255});             // the page is updated after the pending draw
  DrawImageOptions op;
  op.geoM.Translate(6, 0);
  canvas.DrawImage(pic, op);
  const Pixels px(canvas);
  EXPECT_EQ(px.At(1, 1), kRed);
  EXPECT_EQ(px.At(7, 1), kGreen);
}

TEST_F(DrawTest, FadeMixesIncomingCanvasOverOutgoing) {
  Image from = Image::New(20, 20), to = Image::New(20, 20), screen = Image::New(20, 20);
  for (float a : {0.0f, 0.5f, 0.95f}) {
    from.Fill(RGBA{0, 0, 255, 255});
    to.Fill(RGBA{255, 0, 0, 255});
    screen.Clear();
    screen.DrawImage(from, DrawImageOptions{});
    DrawImageOptions op;
    op.colorScale.ScaleAlpha(a);
    screen.DrawImage(to, op);
    const Pixel got = Pixels(screen).At(10, 10);
    const Pixel want{static_cast<int>(std::lround(255 * a)), 0, static_cast<int>(std::lround(255 * (1 - a))), 255};
    EXPECT_TRUE(Near(got, want, 2)) << "alpha " << a << ": " << got;
  }
}

TEST_F(DrawTest, CanvasDrawnOntoItselfReadsItsOldPixels) {
  Image canvas = Image::New(20, 10);
  canvas.SubImage(Rect{0, 0, 10, 10}).Fill(RGBA{255, 0, 0, 255});
  DrawImageOptions op;
  op.geoM.Translate(10, 0);
  canvas.DrawImage(canvas.SubImage(Rect{0, 0, 10, 10}), op);
  const Pixels px(canvas);
  EXPECT_EQ(px.At(5, 5), kRed);
  EXPECT_EQ(px.At(15, 5), kRed);
}

TEST_F(DrawTest, DrawsFromOneAtlasIntoOneTargetAreOneCall) {
  // Different small pictures share an atlas page, so their draws batch.
  std::vector<Image> pics;
  for (int i = 0; i < 8; i++) pics.push_back(Solid(5 + i, 7, Pixel{255, i * 30, 0, 255}));
  Image target = Image::New(200, 50), other = Image::New(200, 50);
  for (auto& p : pics) target.DrawImage(p, DrawImageOptions{});  // places them
  FlushDrawing();

  ResetRenderStats();
  for (int i = 0; i < 100; i++) {
    DrawImageOptions op;
    op.geoM.Translate(i * 2, i % 30);
    target.DrawImage(pics[i % pics.size()], op);
  }
  FlushDrawing();
  EXPECT_EQ(GetRenderStats().drawCalls, 1);

  ResetRenderStats();
  target.DrawImage(pics[0], DrawImageOptions{});
  other.DrawImage(pics[1], DrawImageOptions{});
  target.DrawImage(pics[2], DrawImageOptions{});
  FlushDrawing();
  EXPECT_EQ(GetRenderStats().drawCalls, 3) << "each change of target starts a new call";

  ResetRenderStats();
  DrawImageOptions linear;
  linear.filter = Filter::Linear;
  target.DrawImage(pics[0], DrawImageOptions{});
  target.DrawImage(pics[1], linear);
  FlushDrawing();
  EXPECT_EQ(GetRenderStats().drawCalls, 2) << "a change of filter starts a new call";
}

TEST_F(DrawTest, ReadPixelsGivesStraightAlpha) {
  const Image pic = Solid(2, 2, Pixel{200, 100, 50, 128});
  EXPECT_TRUE(Near(Pixels(pic).At(1, 1), Pixel{200, 100, 50, 128}, 2));
  Image canvas = Image::New(2, 2);
  canvas.DrawImage(pic, DrawImageOptions{});
  EXPECT_TRUE(Near(Pixels(canvas).At(1, 1), Pixel{200, 100, 50, 128}, 3)) << Pixels(canvas).At(1, 1);
}

// Once drawn, a picture lives only in its GL texture; reading it, or filling part of it, brings
// back exactly the pixels it had, for pictures on a glyph page, a sprite page and their own.
TEST_F(DrawTest, PicturesReadAndFillTheSameAfterTheyMoveToTheirTexture) {
  for (auto [w, h] : {std::pair{3, 2}, std::pair{200, 150}, std::pair{1100, 3}}) {
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; i++) {
      px.insert(px.end(), {uint8_t(i * 7), uint8_t(i * 13), uint8_t(255 - i % 256), 255});
    }
    Image pic = Image::FromRGBA(w, h, px);
    Image canvas = Image::New(w, h);
    canvas.DrawImage(pic, DrawImageOptions{});
    FlushDrawing();
    EXPECT_EQ(pic.ReadPixels(), px) << w << "x" << h;
    auto sub = pic.SubImage(Rect{1, 1, w, h}).ReadPixels();
    ASSERT_EQ(sub.size(), static_cast<size_t>((w - 1) * (h - 1) * 4));
    EXPECT_TRUE(std::equal(sub.begin(), sub.begin() + 4, px.begin() + (w + 1) * 4));

    Image corner = pic.SubImage(Rect{0, 0, 1, 1});
    corner.Fill(RGBA{9, 8, 7, 255});
    auto after = pic.ReadPixels();
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 4), (std::vector<uint8_t>{9, 8, 7, 255}));
    EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), px.begin() + 4)) << w << "x" << h;
  }
}

std::vector<uint8_t> EncodePNG(int w, int h, uint32_t format, const std::vector<uint8_t>& px) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr));
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(PNGTest, DecodesSizeAndPixels) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 6; i++) px.insert(px.end(), {uint8_t(i * 40), 7, 200, uint8_t(255 - i)});
  const Result<Image> rgba = Image::FromPNG(EncodePNG(3, 2, PNG_FORMAT_RGBA, px));
  ASSERT_FALSE(rgba.err) << rgba.err.Message();
  EXPECT_EQ(rgba.value.Width(), 3);
  EXPECT_EQ(rgba.value.Height(), 2);
  EXPECT_TRUE(Near(Pixels(rgba.value).At(2, 1), Pixel{200, 7, 200, 250}, 1));

  // Grey with alpha comes out as RGBA too.
  const Result<Image> grey = Image::FromPNG(EncodePNG(2, 1, PNG_FORMAT_GA, {90, 255, 10, 0}));
  ASSERT_FALSE(grey.err) << grey.err.Message();
  EXPECT_EQ(Pixels(grey.value).At(0, 0), (Pixel{90, 90, 90, 255}));
  EXPECT_EQ(Pixels(grey.value).At(1, 0).a, 0);
}

TEST(PNGTest, CorruptBytesGiveAnErrorWithTheDecodersMessage) {
  std::vector<uint8_t> px(16 * 16 * 4, 99);
  const std::vector<uint8_t> good = EncodePNG(16, 16, PNG_FORMAT_RGBA, px);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"truncated in the pixel data", std::vector<uint8_t>(good.begin(), good.end() - 30)},
  };
  std::vector<uint8_t> crc = good;
  crc[good.size() - 20] ^= 0xff;  // inside the last IDAT: its checksum no longer matches
  cases.push_back({"checksum broken", crc});
  std::vector<uint8_t> header = good;
  header[17] = 0xff;  // width over 16 million pixels
  cases.push_back({"absurd size", header});
  for (const Case& c : cases) {
    const Result<Image> r = Image::FromPNG(c.bytes);
    EXPECT_TRUE(r.err) << c.name;
    EXPECT_GT(r.err.Message().size(), 5u) << c.name;
    EXPECT_EQ(r.err.Message().rfind("png: ", 0), 0u) << c.name << ": " << r.err.Message();
  }
}

}  // namespace
}  // namespace quelar::platform
