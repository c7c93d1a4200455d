/*
 * Keeps the buckets in a list ordered by use, with a hash map into it, both under one mutex, and
 * refills a bucket only when Allow next looks at it.
 */
#include "rate_limit.h"

#include <algorithm>

namespace quelar::server {

RateLimiter::RateLimiter(int per_minute, std::size_t max_keys)
    : RateLimiter(per_minute, std::chrono::minutes(1), max_keys) {}

RateLimiter::RateLimiter(int count, std::chrono::seconds window, std::size_t max_keys)
    : capacity_(count),
      per_second_(count / std::max(1.0, static_cast<double>(window.count()))),
      max_keys_(std::max<std::size_t>(1, max_keys)) {}

bool RateLimiter::Allow(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) {
    if (index_.size() >= max_keys_) {
      // The map's key is a view into the bucket's own string, so the entry must go before the
      // bucket does.
      index_.erase(recent_.back().key);
      recent_.pop_back();
    }
    recent_.push_front(Bucket{std::string(key), capacity_, now});
    it = index_.emplace(recent_.front().key, recent_.begin()).first;
  } else if (it->second != recent_.begin()) {
    // Splicing relinks the node without copying it, so the map's iterator and view stay valid.
    recent_.splice(recent_.begin(), recent_, it->second);
  }
  Bucket& b = *it->second;
  double elapsed = std::max(0.0, std::chrono::duration<double>(now - b.last).count());
  // At 30 a minute an empty bucket holds one token again after 2 s; a refused call keeps the
  // fraction gained.
  b.tokens = std::min(capacity_, b.tokens + elapsed * per_second_);
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

void RateLimiter::Refund(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return;
  Bucket& b = *it->second;
  b.tokens = std::min(capacity_, b.tokens + 1.0);
}

std::size_t RateLimiter::size() const {
  std::lock_guard lock(mu_);
  return index_.size();
}

}  // namespace quelar::server
