#include "sim/random.h"

namespace quelar::sim {

namespace {
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Spreads one seed over the four words of the state, so that close seeds give unrelated games.
uint64_t splitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

Random::Random(uint64_t seed) {
  for (auto& word : s) word = splitMix64(seed);
}

uint64_t Random::Next() {
  const uint64_t result = rotl(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

int Random::IntN(int n) {
  if (n <= 0) return 0;
  // Draws from the top of the range that would favour the low values are thrown back.
  const uint64_t range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do {
    v = Next();
  } while (v >= limit);
  return static_cast<int>(v % range);
}

double Random::Float64() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

int Random::RandInt(int min, int max) { return min + IntN(max - min); }

int Random::RandIntWithBuffer(int min, int max, int buffer) {
  int v = RandInt(min, max);
  return v >= 0 ? v + buffer : v - buffer;
}

}  // namespace quelar::sim
