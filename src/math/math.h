// Geometry helpers shared by the game objects, and the program's random generator.
#pragma once

#include <cstdint>
#include <random>
#include <utility>

namespace quelar::math {

// The displacement that Rotate(theta) gives the point (x, y): subtracting it after a rotation
// turns a picture about (x, y) instead of about the origin.
std::pair<double, double> GetTranslationFromRotation(double theta, double x, double y);

double DistancePoints(double xa, double ya, double xb, double yb);

// The program's one random generator, seeded once at start-up from the clock. Each game draws
// only its seed from it and then everything from a generator of its own.
void Seed(int64_t seed);
std::mt19937_64& Generator();

}  // namespace quelar::math
