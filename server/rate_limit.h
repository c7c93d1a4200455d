// A token bucket per key (an address, a login token): `per_minute` requests in a burst, refilled
// evenly over a minute. The table of keys is bounded so that a flood of new keys cannot eat memory;
// when it is full of keys still in use, new keys are refused rather than old limits forgotten.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quelar::server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(int per_minute, std::size_t max_keys = 100'000);

  // Takes one request from the key's bucket; false when it is empty.
  bool Allow(const std::string& key, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  double Refilled(const Bucket& b, Clock::time_point now) const;
  void Sweep(Clock::time_point now);

  const double capacity_;
  const double per_second_;
  const std::size_t max_keys_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace quelar::server
