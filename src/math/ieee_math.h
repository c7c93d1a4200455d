// The transcendental functions of the simulation, the same to the last bit on every machine.
//
// A recorded game proves only if the player's computer and the score server compute the same
// game. The C library's sin, cos, pow... differ between libraries, between processors and even
// between the code paths of one library (with or without fused multiply-add), so the game's
// rules and the physics engine call these instead. They are written with IEEE-754 double
// additions, subtractions, multiplications, divisions and comparisons, which round the same
// everywhere, and exact integer arithmetic: no library call. They are within about one unit in
// the last place of the true result; what matters more is that they never change by accident,
// since any change here changes every recorded game (tests/math/ pins their results).
//
// The C names are for the physics engine, whose math macros the build points at them. The build
// copies this header beside the engine's, so it is guarded by name rather than by its path.
#ifndef QUELAR_MATH_IEEE_MATH_H
#define QUELAR_MATH_IEEE_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

double quelar_sin(double x);
double quelar_cos(double x);
double quelar_atan2(double y, double x);
double quelar_acos(double x);
double quelar_exp(double x);
double quelar_pow(double x, double y);

#ifdef __cplusplus
}

// Also when the engine's headers include this inside their extern "C".
extern "C++" {
namespace quelar::math {

// Also for angles that have grown large, such as those of a body that spins for hours.
inline double Sin(double x) { return quelar_sin(x); }
inline double Cos(double x) { return quelar_cos(x); }
inline double Atan2(double y, double x) { return quelar_atan2(y, x); }
inline double Acos(double x) { return quelar_acos(x); }
inline double Exp(double x) { return quelar_exp(x); }
inline double Pow(double x, double y) { return quelar_pow(x, y); }

}  // namespace quelar::math
}
#endif

#endif
