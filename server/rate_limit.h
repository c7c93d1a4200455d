// A token bucket per key (an address, an account, a login name): `per_minute` requests in a
// burst, refilled evenly over a minute (or `count` over another window). The table of keys is bounded so that a flood
// of new keys cannot eat memory; when it is full, the bucket used least recently is forgotten. Forgetting an old limit
// costs little, whereas refusing every new key would lock every new player out.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quelar::server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(int per_minute, std::size_t max_keys = 100'000);
  RateLimiter(int count, std::chrono::seconds window, std::size_t max_keys = 100'000);

  // Takes one request from the key's bucket; false when it is empty.
  bool Allow(std::string_view key, Clock::time_point now = Clock::now());
  // Gives back one request that Allow took, when what it paid for turned out not to count (a
  // correct password). A key forgotten meanwhile starts full anyway.
  void Refund(std::string_view key);
  std::size_t size() const;

 private:
  struct Bucket {
    std::string key;
    double tokens;
    Clock::time_point last;
  };

  const double capacity_;
  const double per_second_;
  const std::size_t max_keys_;
  mutable std::mutex mu_;
  std::list<Bucket> recent_;                                                 // most recently used first
  std::unordered_map<std::string_view, std::list<Bucket>::iterator> index_;  // views into recent_
};

}  // namespace quelar::server
