// Geometry and random helpers shared by the game objects.
#pragma once

#include <cstdint>
#include <random>
#include <utility>

namespace quelar::math {

// The displacement that Rotate(theta) gives the point (x, y): subtracting it after a rotation
// turns a picture about (x, y) instead of about the origin.
std::pair<double, double> GetTranslationFromRotation(double theta, double x, double y);

double DistancePoints(double xa, double ya, double xb, double yb);

// The program's one random generator, seeded once at start-up.
void Seed(int64_t seed);
std::mt19937_64& Generator();

// A uniform integer in [0, n); n must be positive.
int IntN(int n);
// A uniform float in [0, 1).
double Float64();

// min plus a uniform integer in [0, max - min).
int RandInt(int min, int max);
// RandInt(min, max) pushed away from zero by buffer: v >= 0 gives v + buffer, else v - buffer.
int RandIntWithBuffer(int min, int max, int buffer);

}  // namespace quelar::math
