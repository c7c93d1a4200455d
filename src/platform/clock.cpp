#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace quelar::platform {
namespace {
std::atomic<bool> virtualEnabled{false};
// Starts well away from zero so that a reading is never mistaken for "no reading".
std::atomic<int64_t> virtualNow{1'000'000'000'000};

int64_t Read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

Instant Now() {
  if (virtualEnabled.load(std::memory_order_relaxed)) return Instant{virtualNow.load()};
  return Instant{Read(CLOCK_MONOTONIC)};
}

int64_t WallNanos() { return Read(CLOCK_REALTIME); }

void UseVirtualClock(bool enabled) { virtualEnabled = enabled; }
bool VirtualClockInUse() { return virtualEnabled; }
void AdvanceVirtualClock(Nanos d) { virtualNow += d; }

}  // namespace quelar::platform
