// Gradient noise and fractal sums, hashed from integer lattice points so results depend on the
// seed alone. The periodic variants wrap the lattice, which makes tiles without seams.
#pragma once

#include <cstdint>

namespace assetgen {

// 2D gradient noise, roughly in [-1, 1]. A period of 0 means no wrapping on that axis; otherwise
// the lattice wraps every `period` units.
float noise2(float x, float y, uint32_t seed, int periodX = 0, int periodY = 0);
float noise3(float x, float y, float z, uint32_t seed);

// Sums of octaves, each at double frequency and `gain` times the amplitude; normalised to about
// [-1, 1]. With a period, every octave wraps with the base period scaled accordingly.
float fbm2(float x, float y, uint32_t seed, int octaves, float gain = 0.5f, int periodX = 0, int periodY = 0);
float fbm3(float x, float y, float z, uint32_t seed, int octaves, float gain = 0.5f);

}  // namespace assetgen
