#include "rate_limit.h"

#include <algorithm>

namespace quelar::server {

RateLimiter::RateLimiter(int per_minute, std::size_t max_keys)
    : capacity_(per_minute), per_second_(per_minute / 60.0), max_keys_(max_keys) {}

double RateLimiter::Refilled(const Bucket& b, Clock::time_point now) const {
  double elapsed = std::chrono::duration<double>(now - b.last).count();
  return std::min(capacity_, b.tokens + std::max(0.0, elapsed) * per_second_);
}

void RateLimiter::Sweep(Clock::time_point now) {
  // A full bucket holds no memory of past requests: dropping it changes nothing.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    if (Refilled(it->second, now) >= capacity_) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

bool RateLimiter::Allow(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_keys_) {
      Sweep(now);
      if (buckets_.size() >= max_keys_) return false;
    }
    it = buckets_.emplace(key, Bucket{capacity_, now}).first;
  }
  Bucket& b = it->second;
  b.tokens = Refilled(b, now);
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace quelar::server
