// One game's random generator. Every draw of a game comes from its own generator, and the draws
// are computed here rather than by the standard library's distributions, whose results differ
// from one library to another: a game replayed anywhere makes the same meteors.
#pragma once

#include <array>
#include <cstdint>

namespace quelar::sim {

class Random {
 public:
  explicit Random(uint64_t seed);
  // The next 64 bits (xoshiro256**).
  uint64_t Next();
  // A uniform integer in [0, n); 0 when n is not positive.
  int IntN(int n);
  // A uniform float in [0, 1), on a grid of 2^-53.
  double Float64();
  // min plus a uniform integer in [0, max - min).
  int RandInt(int min, int max);
  // RandInt(min, max) pushed away from zero by buffer: v >= 0 gives v + buffer, else v - buffer.
  int RandIntWithBuffer(int min, int max, int buffer);
  // The generator's four words, for a game's trace.
  std::array<uint64_t, 4> State() const { return {s[0], s[1], s[2], s[3]}; }

 private:
  uint64_t s[4];
};

}  // namespace quelar::sim
