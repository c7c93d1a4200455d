// Checks the generated pictures and sounds the way the game reads them: sizes, grids, transparency,
// lengths, channels, seamless loops, and that generation is repeatable.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The loaders read already generated files from here, and the generator test compares a fresh run
// against the same tree.
const fs::path kAssets = fs::path(QUELAR_BIN_DIR) / ".." / "gen" / "assets";

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  // Four bytes a pixel, row by row, alpha last: in a picture 347 wide, (1, 2) reads byte (2 * 347
  // + 1) * 4 + 3 = 2783. Nothing checks the range, so callers must settle the size first.
  int alpha(int x, int y) const { return rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3]; }
};

// Failures are recorded without stopping the test and give a 0 by 0 picture, so callers assert the
// size before they index. The two out values are written only once the header has been read.
Picture loadPng(const std::string& name, int* colourType, int* interlace, const char* folder = "images") {
  fs::path path = kAssets / folder / name;
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  Picture pic;
  if (!f) return pic;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a fatal error by jumping back here, so this must
  // stand before the first read call.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng could not read " << path;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return Picture{};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  pic.w = int(png_get_image_width(png, info));
  pic.h = int(png_get_image_height(png, info));
  *colourType = png_get_color_type(png, info);
  *interlace = png_get_interlace_type(png, info);
  EXPECT_EQ(png_get_bit_depth(png, info), 8) << name;
  pic.rgba.resize(size_t(pic.w) * size_t(pic.h) * 4);
  std::vector<png_bytep> rows(static_cast<size_t>(pic.h));
  // libpng writes through these row pointers straight into rgba, which must not be resized until
  // the image is read.
  for (int y = 0; y < pic.h; ++y) rows[size_t(y)] = &pic.rgba[size_t(y) * size_t(pic.w) * 4];
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return pic;
}

Picture loadRgba(const std::string& name, const char* folder = "images") {
  // No PNG colour or interlace type is -1, so a file that could not be opened fails the checks
  // below as well.
  int type = -1, interlace = -1;
  Picture p = loadPng(name, &type, &interlace, folder);
  EXPECT_EQ(type, PNG_COLOR_TYPE_RGBA) << name;
  EXPECT_EQ(interlace, PNG_INTERLACE_NONE) << name;
  return p;
}

// Sum of alpha over a rectangle, cut at the picture's edge as the game cuts its frames.
long alphaSum(const Picture& p, int x0, int y0, int w, int h) {
  // Only the right and bottom edges are cut, so x0 and y0 must not be negative. A rectangle that
  // starts past those edges sums to 0.
  long sum = 0;
  for (int y = y0; y < std::min(y0 + h, p.h); ++y)
    for (int x = x0; x < std::min(x0 + w, p.w); ++x) sum += p.alpha(x, y);
  return sum;
}

TEST(AssetImages, SizesFormatAndSurround) {
  struct Case {
    const char* name;
    int w, h;
    bool opaque, rightEdgeMayBeLit;
  };
  // The flame's root touches the right edge of its frames, where it meets the ship's nozzle.
  const Case cases[] = {
      {"background.png", 1920, 1080, true, false}, {"spaceship.png", 347, 394, false, false},
      {"thruster.png", 178, 200, false, true},     {"explosion.png", 256, 256, false, false},
      {"meteor.png", 997, 999, false, false},      {"explosion2.png", 280, 275, false, false},
      {"laser.png", 117, 67, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = loadRgba(c.name);
    // A wrong size ends the whole test here, before the edge loops index pixels by it.
    ASSERT_EQ(p.w, c.w);
    ASSERT_EQ(p.h, c.h);
    long border = 0;
    for (int x = 0; x < p.w; ++x) border = std::max({border, long(p.alpha(x, 0)), long(p.alpha(x, p.h - 1))});
    for (int y = 0; y < p.h; ++y) {
      border = std::max(border, long(p.alpha(0, y)));
      // The loop along the top and bottom rows has already read the right-hand corners, so even
      // the flame must be clear there; the flag excuses only the rows between.
      if (!c.rightEdgeMayBeLit) border = std::max(border, long(p.alpha(p.w - 1, y)));
    }
    if (c.opaque) {
      // No pixel adds more than 255, so the sum reaches this total only if every pixel is fully
      // opaque.
      EXPECT_EQ(alphaSum(p, 0, 0, p.w, p.h), 255L * p.w * p.h);
    } else {
      EXPECT_EQ(border, 0) << "the surround must be transparent";
      EXPECT_GT(alphaSum(p, 0, 0, p.w, p.h), 0) << "the picture must not be empty";
    }
  }
}

// The desktop icons: square, clear in the corners that the rounded patch leaves out, and the
// ship's light grey hull in the middle, at every size.
TEST(AssetImages, IconsShowTheShipOnARoundedPatch) {
  for (int size : {32, 64, 128, 256}) {
    SCOPED_TRACE(size);
    Picture p = loadRgba(std::to_string(size) + ".png", "icons");
    ASSERT_EQ(p.w, size);
    ASSERT_EQ(p.h, size);
    // Alpha is never negative, so a zero sum means all four corners are clear.
    EXPECT_EQ(p.alpha(0, 0) + p.alpha(size - 1, 0) + p.alpha(0, size - 1) + p.alpha(size - 1, size - 1), 0);
    EXPECT_EQ(p.alpha(size / 2, size / 2), 255);
    int hull = 0;
    for (int y = size / 4; y < size * 3 / 4; ++y)
      for (int x = size / 4; x < size * 3 / 4; ++x) {
        const unsigned char* c = &p.rgba[(size_t(y) * size_t(size) + size_t(x)) * 4];
        // Counts pixels that are bright enough in red and nearly grey: (150, 155, 160) counts,
        // while (150, 100, 60) does not, its red being 90 above its blue.
        hull += c[0] > 110 && std::abs(c[0] - c[2]) < 40 && std::abs(c[1] - c[2]) < 40;
      }
    // The scan covers the middle half each way, so a quarter of its pixels must be hull: at size
    // 32, more than 64 of 256.
    EXPECT_GT(hull, size * size / 16) << "too little of the ship's grey hull";
  }
}

TEST(AssetImages, BackgroundWrapsWithoutASeam) {
  Picture p = loadRgba("background.png");
  ASSERT_EQ(p.w, 1920);
  // Brightness steps across the wrap should look like steps between any two neighbouring columns.
  auto lum = [&](int x, int y) {
    const unsigned char* q = &p.rgba[(size_t(y) * size_t(p.w) + size_t(x)) * 4];
    return 0.3 * q[0] + 0.59 * q[1] + 0.11 * q[2];
  };
  double seam = 0, inside = 0;
  for (int y = 0; y < p.h; ++y) {
    seam += std::fabs(lum(p.w - 1, y) - lum(0, y));
    inside += std::fabs(lum(p.w / 2, y) - lum(p.w / 2 - 1, y));
  }
  // Both sums run over all rows, so on average the seam may step twice as far as the middle
  // columns plus one brightness level. An inner step of 0.5 allows a seam just under 2.
  EXPECT_LT(seam, inside * 2.0 + p.h);
  double seamY = 0, insideY = 0;
  for (int x = 0; x < p.w; ++x) {
    seamY += std::fabs(lum(x, p.h - 1) - lum(x, 0));
    insideY += std::fabs(lum(x, p.h / 2) - lum(x, p.h / 2 - 1));
  }
  EXPECT_LT(seamY, insideY * 2.0 + p.w);
}

TEST(AssetImages, MeteorCellsHoldATurningRockInsideTheirRadius) {
  Picture p = loadRgba("meteor.png");
  ASSERT_EQ(p.w, 997);
  for (int variant = 0; variant < 2; ++variant) {
    std::vector<unsigned char> previous;
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 8; ++col) {
        SCOPED_TRACE("variant " + std::to_string(variant) + " row " + std::to_string(row) + " col " +
                     std::to_string(col));
        // Cells lie 128 apart, but the second variant starts at 508, not 512. The picture's edge
        // cuts column 7 to 101 pixels and that variant's last row to 107, hence the std::min
        // limits below.
        const int x0 = col * 128, y0 = row * 128 + (variant ? 508 : 0);
        EXPECT_EQ(p.alpha(x0 + 58, y0 + 63), 255) << "the rock covers the turning point";
        long outside = 0;
        std::vector<unsigned char> cell;
        for (int y = y0; y < std::min(y0 + 127, p.h); ++y)
          for (int x = x0; x < std::min(x0 + 127, p.w); ++x) {
            // Distances run from pixel centre to the cell's turning point (58.5, 63.5). Level with
            // it, pixel 117 is exactly 59 away and may be lit; pixel 118 is 60 away and may not.
            double dx = x + 0.5 - (x0 + 58.5), dy = y + 0.5 - (y0 + 63.5);
            if (std::sqrt(dx * dx + dy * dy) > 59.0) outside += p.alpha(x, y);
            // Red alone is kept, which is enough to compare one cell with the next.
            cell.push_back(p.rgba[(size_t(y) * size_t(p.w) + size_t(x)) * 4]);
          }
        EXPECT_EQ(outside, 0) << "nothing beyond the collision radius";
        // Same-shaped cells (all but the cut last column) must differ: the rock turns.
        if (col > 0 && col < 7 && previous.size() == cell.size()) {
          long diff = 0;
          for (size_t i = 0; i < cell.size(); ++i) diff += std::abs(int(cell[i]) - int(previous[i]));
          // The mean change in red must exceed 2 levels, so a full cell of 127 by 127 needs a
          // total above 32258.
          EXPECT_GT(double(diff) / double(cell.size()), 2.0);
        }
        previous = cell;
      }
  }
}

TEST(AssetImages, AnimationSheetsFillTheirFramesAndLeaveThePastTheEndCellEmpty) {
  Picture puff = loadRgba("explosion2.png");
  for (int k = 0; k < 36; ++k) {
    // Frames run left to right, then down, six to a row: k = 32, the first empty cell, starts at
    // (90, 225).
    long a = alphaSum(puff, (k % 6) * 45, (k / 6) * 45, 45, 45);
    if (k < 32) {
      EXPECT_GT(a, 0) << "puff frame " << k;
    } else {
      EXPECT_EQ(a, 0) << "puff cell " << k;
    }
  }
  Picture boom = loadRgba("explosion.png");
  std::vector<long> sums;
  for (int k = 0; k < 16; ++k) sums.push_back(alphaSum(boom, (k % 4) * 64, (k / 4) * 64, 64, 64));
  EXPECT_LT(sums[1] * 2, sums[8]) << "the blast grows";
  EXPECT_LT(sums[15] * 2, sums[8]) << "and fades in the last row";
  Picture flame = loadRgba("thruster.png");
  for (int f = 0; f < 4; ++f) {
    // Bright body at the right end, tail towards the left.
    EXPECT_GT(alphaSum(flame, 120, f * 50, 58, 50), 3 * alphaSum(flame, 0, f * 50, 58, 50)) << "frame " << f;
  }
}

struct Sound {
  int channels = 0;
  long rate = 0;
  std::vector<float> mono;  // first channel
};

Sound loadOgg(const std::string& name) {
  Sound s;
  fs::path path = kAssets / "sounds" / name;
  OggVorbis_File vf;
  // On failure the empty Sound goes back with 0 channels and no samples, so the callers' own
  // checks fail too.
  if (ov_fopen(path.c_str(), &vf) != 0) {
    ADD_FAILURE() << "cannot decode " << path;
    return s;
  }
  // The info belongs to the open file, so its values are copied out before ov_clear.
  vorbis_info* vi = ov_info(&vf, -1);
  s.channels = vi->channels;
  s.rate = vi->rate;
  for (;;) {
    float** pcm;
    int section;
    // n counts samples per channel; 0 is the end and a negative value an error. Both stop the
    // loop, so a damaged file shows up as a wrong length. The buffers are the decoder's, so they
    // are copied before the next call.
    long n = ov_read_float(&vf, &pcm, 4096, &section);
    if (n <= 0) break;
    s.mono.insert(s.mono.end(), pcm[0], pcm[0] + n);
  }
  ov_clear(&vf);
  return s;
}

TEST(AssetSounds, LengthsChannelsAndLevels) {
  struct Case {
    const char* name;
    int channels;
    double seconds;
  };
  const Case cases[] = {{"Mars.ogg", 1, 46.8},    {"Venus.ogg", 1, 25.7}, {"main.ogg", 1, 32.1},
                        {"laser.ogg", 2, 0.5},    {"thrust.ogg", 2, 4.5}, {"minithrust.ogg", 2, 6.9},
                        {"explosion.ogg", 1, 4.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sound s = loadOgg(c.name);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.rate, 44100);
    // Length must match to the sample: 0.5 seconds is 22050. Rounding absorbs the inexact product
    // of a decimal length and the rate.
    EXPECT_EQ(long(s.mono.size()), std::lround(c.seconds * 44100));
    double peak = 0, energy = 0;
    for (float v : s.mono) peak = std::max(peak, double(std::fabs(v))), energy += double(v) * v;
    EXPECT_LT(peak, 1.0) << "no clipping";
    // Root mean square over the first channel. The floor of 1 avoids dividing by zero, so an empty
    // sound gives 0 and fails.
    EXPECT_GT(std::sqrt(energy / double(std::max<size_t>(s.mono.size(), 1))), 0.02) << "audible";
  }
}

TEST(AssetSounds, LoopingTracksJoinWithoutAClick) {
  for (const char* name : {"Mars.ogg", "main.ogg"}) {
    SCOPED_TRACE(name);
    Sound s = loadOgg(name);
    ASSERT_GT(s.mono.size(), 1000u);
    double steps = 0;
    for (size_t i = 1; i < s.mono.size(); ++i) steps += std::fabs(s.mono[i] - s.mono[i - 1]);
    // One step fewer than there are samples; the size check above keeps this divisor, front() and
    // back() valid.
    double typical = steps / double(s.mono.size() - 1);
    double seam = std::fabs(s.mono.front() - s.mono.back());
    EXPECT_LT(seam, typical * 8.0) << "seam " << seam << " vs typical step " << typical;
  }
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as empty, so one missing from the second run differs from
  // any that has content.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetGenerator, RunsRepeatablyAndFailsLoudly) {
  const fs::path tool = fs::path(QUELAR_BIN_DIR) / "assetgen";
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path out = fs::temp_directory_path() / ("assetgen-test-" + std::to_string(::getpid()));
  fs::remove_all(out);
  ASSERT_EQ(std::system((tool.string() + " " + out.string()).c_str()), 0);
  for (const auto& entry : fs::recursive_directory_iterator(kAssets)) {
    if (!entry.is_regular_file()) continue;
    fs::path rel = fs::relative(entry.path(), kAssets);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary files. The walk
    // follows kAssets, so extra files in the new output go unnoticed.
    EXPECT_TRUE(readAll(entry.path()) == readAll(out / rel)) << rel << " differs between two runs";
  }
  // An output folder that cannot be made (a file stands in its way) is an error.
  const fs::path blocked = out / "images" / "spaceship.png" / "sub";
  // Relies on spaceship.png from the first run, so the folder is removed only afterwards. The
  // expected error text is kept out of the test log.
  EXPECT_NE(std::system((tool.string() + " " + blocked.string() + " 2>/dev/null").c_str()), 0);
  fs::remove_all(out);
}

}  // namespace
