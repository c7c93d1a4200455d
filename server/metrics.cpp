/*
 * Counts answered requests by route and status, sorts their times into latency buckets, and prints
 * the totals as text for a scrape. Observe turns method and path into a row number through RouteOf
 * and adds to three arrays on that row; Render later walks the same arrays. Nothing locks them
 * together, so a scrape during traffic may see a request in one array and not yet in another.
 */
#include "metrics.h"

#include <cstdio>

namespace quelar::server {
namespace {

// Indexed by Route, so the order must follow the enum: kList is 1 and prints as "list".
constexpr const char* kRouteNames[] = {"login", "list", "submit", "account", "refresh", "signout", "other"};

}  // namespace

// Paths match exactly, except that a list carries a name after its prefix. A known path with
// another method, such as GET on /api/v1/login, counts as other, so clients cannot create new
// labels.
Metrics::Route Metrics::RouteOf(std::string_view method, std::string_view path) {
  if (method == "POST" && path == "/api/v1/login") return kLogin;
  if (method == "POST" && path == "/api/v1/score") return kSubmit;
  if (method == "GET" && path.starts_with("/api/v1/score/")) return kList;
  if (method == "POST" && path == "/api/v1/account") return kAccount;
  if (method == "POST" && path == "/api/v1/token/refresh") return kRefresh;
  if (method == "DELETE" && path == "/api/v1/token") return kSignOut;
  return kOther;
}

void Metrics::Observe(std::string_view method, std::string_view path, int status,
                      std::chrono::steady_clock::duration took) {
  Route route = RouteOf(method, path);
  // Statuses are the server's own, 100 to 599; anything else would be a bug, counted as 0.
  requests_[route][status >= 100 && status < kStatuses ? status : 0].fetch_add(1, std::memory_order_relaxed);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  // A negative time would become a huge number in the unsigned sum below.
  if (us < 0) us = 0;
  // Finds the first bound not below the time: 700 us passes 500 and stops at 1'000, so b is 1.
  // Exactly 1'000 us lands there too, as "le" includes its bound. Past 10 s, b is 10, the extra
  // last slot.
  std::size_t b = 0;
  while (b < kBucketsUs.size() && us > kBucketsUs[b]) ++b;
  buckets_[route][b].fetch_add(1, std::memory_order_relaxed);
  latency_sum_us_[route].fetch_add(static_cast<std::uint64_t>(us), std::memory_order_relaxed);
}

std::string Metrics::Render(const Gauges& g) const {
  std::string out;
  char line[256];
  out += "# HELP quelar_requests_total Requests answered on the public listener, by route and status.\n";
  out += "# TYPE quelar_requests_total counter\n";
  for (int r = 0; r < kRoutes; ++r) {
    for (int s = 0; s < kStatuses; ++s) {
      auto n = requests_[r][s].load(std::memory_order_relaxed);
      // Most of the 7 x 600 cells may stay zero, and printing them would swell every scrape.
      if (n == 0) continue;
      std::snprintf(line, sizeof line, "quelar_requests_total{route=\"%s\",status=\"%d\"} %llu\n", kRouteNames[r], s,
                    static_cast<unsigned long long>(n));
      out += line;
    }
  }
  out += "# HELP quelar_request_duration_seconds Time from a request's first byte to its answer.\n";
  out += "# TYPE quelar_request_duration_seconds histogram\n";
  for (int r = 0; r < kRoutes; ++r) {
    // Observe adds to one bucket only, while the format wants each bucket to include the smaller
    // ones, so the running sum is made here.
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= kBucketsUs.size(); ++b) {
      cumulative += buckets_[r][b].load(std::memory_order_relaxed);
      if (b < kBucketsUs.size()) {
        std::snprintf(line, sizeof line, "quelar_request_duration_seconds_bucket{route=\"%s\",le=\"%g\"} %llu\n",
                      kRouteNames[r], static_cast<double>(kBucketsUs[b]) / 1e6,
                      static_cast<unsigned long long>(cumulative));
      } else {
        std::snprintf(line, sizeof line, "quelar_request_duration_seconds_bucket{route=\"%s\",le=\"+Inf\"} %llu\n",
                      kRouteNames[r], static_cast<unsigned long long>(cumulative));
      }
      out += line;
    }
    std::snprintf(line, sizeof line, "quelar_request_duration_seconds_sum{route=\"%s\"} %.6f\n", kRouteNames[r],
                  static_cast<double>(latency_sum_us_[r].load(std::memory_order_relaxed)) / 1e6);
    out += line;
    // Reuses the running sum, so the count equals the +Inf bucket even while requests are being
    // counted.
    std::snprintf(line, sizeof line, "quelar_request_duration_seconds_count{route=\"%s\"} %llu\n", kRouteNames[r],
                  static_cast<unsigned long long>(cumulative));
    out += line;
  }
  // All three lines share the 256 bytes of `line`; snprintf would cut a longer help text.
  auto gauge = [&](const char* name, const char* type, const char* help, std::uint64_t v) {
    std::snprintf(line, sizeof line, "# HELP %s %s\n# TYPE %s %s\n%s %llu\n", name, help, name, type, name,
                  static_cast<unsigned long long>(v));
    out += line;
  };
  gauge("quelar_open_connections", "gauge", "Connections open on the public listener.", g.open_connections);
  gauge("quelar_password_checks_queued", "gauge", "Logins waiting for a password check.", g.queued_password_checks);
  gauge("quelar_log_lines_dropped_total", "counter", "Log lines dropped because standard error did not drain.",
        g.dropped_log_lines);
  return out;
}

}  // namespace quelar::server
