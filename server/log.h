// The server's log on one stream. Request lines are gathered and written a few times a second by
// a thread of their own, so that tens of thousands of requests a second do not cost as many
// writes; other lines are written at once. Warnings about abuse (connections refused, the file
// limit reached) are written at most once a minute each, so that an attack cannot flood the log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quelar::server {

class Log {
 public:
  explicit Log(std::FILE* out);
  ~Log();  // writes what is gathered
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // "2024-05-01T12:34:56Z 192.0.2.7 GET /api/v1/score/alpha2 200 0.123ms"; the parts are made
  // printable and bounded here, so that a request cannot forge log lines.
  void Request(std::string_view client, std::string_view method, std::string_view path, int status,
               std::chrono::steady_clock::duration took);
  void Line(std::string_view text);
  // Writes `text` unless a warning of the same kind was written in the last minute; says how many
  // were left out in between.
  void Warn(std::string_view kind, std::string_view text);
  void Flush();

 private:
  void Run();
  // Writes what is gathered, then `after`, as one piece.
  void Write(std::string_view after);

  std::FILE* out_;
  std::mutex write_mu_;  // taken before mu_
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  bool stopping_ = false;
  struct Quiet {
    std::chrono::steady_clock::time_point last;
    long skipped = 0;
  };
  std::map<std::string, Quiet, std::less<>> warnings_;
  std::thread writer_;
};

// Printable ASCII only, at most `max` bytes (then "..."); anything else as \xNN.
std::string Printable(std::string_view s, std::size_t max = 200);

}  // namespace quelar::server
