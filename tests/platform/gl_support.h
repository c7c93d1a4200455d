// Shared pieces of the GL tests (header only: each test folder builds its *_test.cpp files): a fixture that needs a GL
// context (the tests run under Xvfb), pixel probes and the font.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/text.h"
#include "platform/window.h"

namespace quelar::testing {

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p);

// Pixels as ReadPixels answers them, with their width, for probing.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  explicit Pixels(const platform::Image& img);
  Pixel At(int x, int y) const;
  // Number of pixels in [x0, x1) x [y0, y1) whose alpha is not zero.
  int CountLit(int x0, int y0, int x1, int y1) const;
};

// True when every channel of a is within tol of b.
bool Near(const Pixel& a, const Pixel& b, int tol);

// A w x h picture of one straight-alpha colour.
platform::Image Solid(int w, int h, Pixel c);

// The game's font, read from the source tree.
const std::vector<uint8_t>& FontBytes();
platform::Face FaceOfSize(double px);

// ---- definitions ----

// Checked per test, not per suite: GoogleTest turns a failed suite set-up into skipped tests,
// which CTest then counts as skipped rather than failed.
inline void GLTest::SetUp() {
  Error err = platform::EnsureGLContext();
  ASSERT_FALSE(err) << "these tests need a display (run them under xvfb-run): " << err.Message();
}

inline std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

inline Pixels::Pixels(const platform::Image& img) : w(img.Width()), h(img.Height()), rgba(img.ReadPixels()) {}

inline Pixel Pixels::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return Pixel{-1, -1, -1, -1};
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
  return Pixel{p[0], p[1], p[2], p[3]};
}

inline int Pixels::CountLit(int x0, int y0, int x1, int y1) const {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, h); y++) {
    for (int x = std::max(x0, 0); x < std::min(x1, w); x++) n += At(x, y).a != 0;
  }
  return n;
}

inline bool Near(const Pixel& a, const Pixel& b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
         std::abs(a.a - b.a) <= tol;
}

inline platform::Image Solid(int w, int h, Pixel c) {
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; i++) {
    px.insert(px.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b),
                         static_cast<uint8_t>(c.a)});
  }
  return platform::Image::FromRGBA(w, h, px);
}

inline const std::vector<uint8_t>& FontBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(QUELAR_SOURCE_DIR "/third_party/font/PressStart2P.ttf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

inline platform::Face FaceOfSize(double px) {
  static const Result<platform::Font> font = platform::Font::Parse(FontBytes());
  EXPECT_FALSE(font.err) << font.err.Message();
  Result<platform::Face> face = platform::Face::New(font.value, px);
  EXPECT_FALSE(face.err) << face.err.Message();
  return face.value;
}

}  // namespace quelar::testing
