// The monotonic clock. Game code reads time only through Now(); tests swap in a virtual clock
// that advances exactly one tick per update, so a scripted game runs faster than real time and
// gives the same timings on every machine.
#pragma once

#include <cstdint>

namespace quelar::platform {

// A reading of the monotonic clock, in nanoseconds from an arbitrary origin.
struct Instant {
  int64_t ns = 0;
  bool IsZero() const { return ns == 0; }
  friend bool operator==(Instant a, Instant b) { return a.ns == b.ns; }
};

// A span of time in nanoseconds.
using Nanos = int64_t;

inline Nanos Since(Instant from, Instant to) { return to.ns - from.ns; }
// Whole seconds plus the remaining nanoseconds over 10^9, as the game wants its seconds.
inline double Seconds(Nanos d) {
  return static_cast<double>(d / 1000000000) + static_cast<double>(d % 1000000000) / 1e9;
}

Instant Now();

// Nanoseconds since the Unix epoch on the wall clock; seeds the random generator.
int64_t WallNanos();

// Virtual clock for tests: while enabled, Now() answers the virtual time, which moves only
// through Advance. The loop of the test driver advances it by one tick per update.
void UseVirtualClock(bool enabled);
bool VirtualClockInUse();
void AdvanceVirtualClock(Nanos d);

}  // namespace quelar::platform
