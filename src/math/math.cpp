/*
 * Rotations use the bit-exact Sin and Cos, while random draws share one unlocked generator that
 * Seed restarts and callers of Generator advance.
 */
#include "math/math.h"

#include <array>
#include <cmath>

#include "math/ieee_math.h"

namespace quelar::math {
namespace {
std::mt19937_64 generator{1};

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix rotationMatrix(double theta) {
  double c = Cos(theta), s = Sin(theta);
  return Matrix{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}
}  // namespace

std::pair<double, double> GetTranslationFromRotation(double theta, double x, double y) {
  // The row vector [x y 1] times the rotation matrix, less the point itself.
  Matrix m = rotationMatrix(theta);
  // With theta a quarter turn, (1, 0) lands near (0, 1), so the result is about (-1, 1).
  double rx = x * m[0][0] + y * m[1][0] + m[2][0];
  double ry = x * m[0][1] + y * m[1][1] + m[2][1];
  return {rx - x, ry - y};
}

double DistancePoints(double xa, double ya, double xb, double yb) {
  // IEEE-754 rounds square roots correctly, unlike sin or cos.
  return std::sqrt((xa - xb) * (xa - xb) + (ya - yb) * (ya - yb));
}

// Negative seeds wrap modulo 2^64: -1 becomes 2^64 - 1.
void Seed(int64_t seed) { generator.seed(static_cast<uint64_t>(seed)); }
std::mt19937_64& Generator() { return generator; }

}  // namespace quelar::math
