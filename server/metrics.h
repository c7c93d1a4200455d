// Counters of the public front for the operator's /metrics, in the Prometheus text format:
// requests by route and status, and their latency. Counting is a few relaxed atomic additions on
// the connection's thread: no lock, no allocation.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelar::server {

class Metrics {
 public:
  // The routes a request is counted under; anything else is "other".
  enum Route { kLogin, kList, kSubmit, kAccount, kRefresh, kSignOut, kOther, kRoutes };

  static Route RouteOf(std::string_view method, std::string_view path);
  void Observe(std::string_view method, std::string_view path, int status, std::chrono::steady_clock::duration took);

  // Values only the caller knows at the moment of the scrape.
  struct Gauges {
    std::uint64_t open_connections = 0;
    std::uint64_t queued_password_checks = 0;
    std::uint64_t dropped_log_lines = 0;
  };
  std::string Render(const Gauges& gauges) const;

 private:
  static constexpr int kStatuses = 600;
  // Upper bounds of the latency buckets, in microseconds: from a list answered from memory to a
  // login that waited on Argon2id and a busy queue.
  static constexpr std::array<std::int64_t, 10> kBucketsUs = {500,     1'000,   5'000,     10'000,    25'000,
                                                              100'000, 250'000, 1'000'000, 2'500'000, 10'000'000};
  std::array<std::array<std::atomic<std::uint64_t>, kStatuses>, kRoutes> requests_{};
  std::array<std::array<std::atomic<std::uint64_t>, kBucketsUs.size() + 1>, kRoutes> buckets_{};
  std::array<std::atomic<std::uint64_t>, kRoutes> latency_sum_us_{};
};

}  // namespace quelar::server
