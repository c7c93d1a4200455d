// Small shared helpers of the asset generator: a seeded random source and scalar maths.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace assetgen {

constexpr float kPi = 3.14159265358979f;
constexpr float kTau = 2.0f * kPi;

// Everything random comes from here, seeded per asset, so two builds give the same bytes.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  float uniform() { return float(next() >> 40) / float(1ull << 24); }
  float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
  int below(int n) { return int(next() % uint64_t(n)); }
  // Uniform in [-1, 1).
  float signedUnit() { return 2.0f * uniform() - 1.0f; }

 private:
  uint64_t state_;
};

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float smoothstep(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// Thrown on any failure; main turns it into a message and a non-zero exit status.
struct GenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace assetgen
