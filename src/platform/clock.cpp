#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace quelar::platform {
namespace {
// The tests' clock; any thread may read it.
struct VirtualClock {
  std::atomic<bool> enabled{false};
  // Starts well away from zero so that a reading is never mistaken for "no reading".
  std::atomic<int64_t> now{1'000'000'000'000};
};
VirtualClock virtualClock;

int64_t Read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

Instant Now() {
  if (virtualClock.enabled.load(std::memory_order_relaxed)) return Instant{virtualClock.now.load()};
  return Instant{Read(CLOCK_MONOTONIC)};
}

int64_t WallNanos() { return Read(CLOCK_REALTIME); }

void UseVirtualClock(bool enabled) { virtualClock.enabled = enabled; }
bool VirtualClockInUse() { return virtualClock.enabled; }
void AdvanceVirtualClock(Nanos d) { virtualClock.now += d; }

}  // namespace quelar::platform
