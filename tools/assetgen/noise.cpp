/*
 * Each sample finds the lattice cell holding the point, hashes the cell's corners to pick
 * gradients, dots each gradient with the offset from its corner and blends the results smoothly.
 * noise2 can wrap its corner indices into a period; noise3 has no such step. fbm2 and fbm3 pass a
 * lambda to fractalSum, which chooses the scale and seed for each octave. No state is kept between
 * calls, so equal arguments give equal values in any call order.
 */
#include "noise.h"

#include <cmath>

namespace assetgen {
namespace {

// The rotations between the xors make the order of the coordinates matter, and the closing shifts
// and multiplies carry high bits down to the low ones that grad2 picks by. Unsigned arithmetic
// lets negative coordinates and overflow wrap in a defined way.
uint32_t hash(int x, int y, int z, uint32_t seed) {
  uint32_t h = seed * 0x27D4EB2Du;
  h ^= uint32_t(x) * 0x85EBCA6Bu;
  h = (h << 13) | (h >> 19);
  h ^= uint32_t(y) * 0xC2B2AE35u;
  h = (h << 17) | (h >> 15);
  h ^= uint32_t(z) * 0x165667B1u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Slope and curvature are zero at 0 and 1, so neighbouring cells join without a crease; fade(0.5)
// is 0.5.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

int wrap(int v, int period) {
  if (period <= 0) return v;
  int m = v % period;
  // The remainder takes the sign of v: wrap(-1, 4) gets -1 and returns 3.
  return m < 0 ? m + period : m;
}

float grad2(uint32_t h, float dx, float dy) {
  // Eight directions round the circle.
  static const float gx[8] = {1, -1, 0, 0, 0.7071f, -0.7071f, 0.7071f, -0.7071f};
  static const float gy[8] = {0, 0, 1, -1, 0.7071f, 0.7071f, -0.7071f, -0.7071f};
  return gx[h & 7] * dx + gy[h & 7] * dy;
}

float grad3(uint32_t h, float dx, float dy, float dz) {
  // Each gradient points at the middle of a cube edge, so two components are plus or minus 1 and
  // the third is 0.
  switch (h % 12) {
    case 0:
      return dx + dy;
    case 1:
      return -dx + dy;
    case 2:
      return dx - dy;
    case 3:
      return -dx - dy;
    case 4:
      return dx + dz;
    case 5:
      return -dx + dz;
    case 6:
      return dx - dz;
    case 7:
      return -dx - dz;
    case 8:
      return dy + dz;
    case 9:
      return -dy + dz;
    case 10:
      return dy - dz;
    default:
      return -dy - dz;
  }
}

}  // namespace

float noise2(float x, float y, uint32_t seed, int periodX, int periodY) {
  float fx = std::floor(x), fy = std::floor(y);
  int ix = int(fx), iy = int(fy);
  float dx = x - fx, dy = y - fy;
  // Only the corner indices wrap, while dx and dy keep the true offset. With period 4, x = 3.25
  // and x = -0.75 both use corners 3 and 0 with dx = 0.25.
  int x0 = wrap(ix, periodX), x1 = wrap(ix + 1, periodX);
  int y0 = wrap(iy, periodY), y1 = wrap(iy + 1, periodY);
  float n00 = grad2(hash(x0, y0, 0, seed), dx, dy);
  float n10 = grad2(hash(x1, y0, 0, seed), dx - 1, dy);
  float n01 = grad2(hash(x0, y1, 0, seed), dx, dy - 1);
  float n11 = grad2(hash(x1, y1, 0, seed), dx - 1, dy - 1);
  float u = fade(dx), v = fade(dy);
  float a = n00 + (n10 - n00) * u;
  float b = n01 + (n11 - n01) * u;
  // At a cell's centre four diagonal gradients can agree on about 0.707, which 1.4 stretches to
  // about 1.
  return (a + (b - a) * v) * 1.4f;
}

float noise3(float x, float y, float z, uint32_t seed) {
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  int ix = int(fx), iy = int(fy), iz = int(fz);
  float dx = x - fx, dy = y - fy, dz = z - fz;
  float u = fade(dx), v = fade(dy), w = fade(dz);
  // Indexed z, y, x; the blends below remove x first, then y, then z.
  float c[2][2][2];
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) c[k][j][i] = grad3(hash(ix + i, iy + j, iz + k, seed), dx - i, dy - j, dz - k);
  float x00 = c[0][0][0] + (c[0][0][1] - c[0][0][0]) * u;
  float x10 = c[0][1][0] + (c[0][1][1] - c[0][1][0]) * u;
  float x01 = c[1][0][0] + (c[1][0][1] - c[1][0][0]) * u;
  float x11 = c[1][1][0] + (c[1][1][1] - c[1][1][0]) * u;
  float y0 = x00 + (x10 - x00) * v;
  float y1 = x01 + (x11 - x01) * v;
  return (y0 + (y1 - y0) * w) * 0.95f;
}

namespace {

// Octave o samples `layer` at 2^o times the base frequency with gain^o of the amplitude, each
// octave with a seed of its own; the sum is divided by the total amplitude.
template <class Layer>
float fractalSum(uint32_t seed, int octaves, float gain, Layer layer) {
  // With gain 0.5, three octaves weigh 1, 0.5 and 0.25, so norm ends at 1.75. At least one octave
  // is needed, or norm stays 0.
  float sum = 0, amp = 1, norm = 0;
  int scale = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * layer(scale, seed + uint32_t(o) * 1013u);
    norm += amp;
    amp *= gain;
    scale *= 2;
  }
  return sum / norm;
}

}  // namespace

// Multiplying the period along with the coordinates keeps the tile the same size in x and y for
// each octave; a period of 0 stays 0 and still means no wrapping.
float fbm2(float x, float y, uint32_t seed, int octaves, float gain, int periodX, int periodY) {
  return fractalSum(seed, octaves, gain,
                    [&](int k, uint32_t s) { return noise2(x * float(k), y * float(k), s, periodX * k, periodY * k); });
}

float fbm3(float x, float y, float z, uint32_t seed, int octaves, float gain) {
  return fractalSum(seed, octaves, gain,
                    [&](int k, uint32_t s) { return noise3(x * float(k), y * float(k), z * float(k), s); });
}

}  // namespace assetgen
