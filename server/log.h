// The server's log on one stream. Every line goes through a bounded queue that a thread of its own
// writes out, a few times a second or at once for lines other than requests, so that tens of
// thousands of requests a second do not cost as many writes, and so that no thread that serves
// clients ever waits on the stream: when it does not drain (a full pipe, a stalled journal), lines
// past the queue's bound are dropped and counted, and one line says how many once it drains.
// Warnings about abuse (connections refused, the file limit reached) are written at most once a
// minute each, so that an attack cannot flood the log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quelar::server {

class Log {
 public:
  // What may wait in memory for the stream: at 10 000 requests a second of 100-byte lines, a
  // quarter of a second, several times the writer's pace.
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;

  explicit Log(std::FILE* out, std::size_t max_queued_bytes = kMaxQueuedBytes);
  ~Log();  // writes what is queued, unless the stream stays stuck for a second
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
  // Waits until what was queued before the call is written, at most `wait`; false when the stream
  // did not take it in time.
  bool Flush(std::chrono::milliseconds wait = std::chrono::seconds(1));
  // Lines dropped since the start because the stream did not drain.
  std::uint64_t dropped() const { return dropped_total_.load(std::memory_order_relaxed); }

 private:
  // Never waits for the stream: the lock guards an append to memory only.
  void Enqueue(std::string_view line, bool urgent);
  void Run();
  // Writes all of `bytes`, waiting for the stream as long as it takes unless the log is stopping
  // and its last second has passed; false then.
  bool WriteOut(std::string_view bytes);

  int fd_;
  std::size_t max_queued_;
  std::mutex mu_;  // never held across a write
  std::condition_variable wake_writer_;
  std::condition_variable written_;
  std::string queue_;
  std::uint64_t queued_bytes_ = 0;   // ever queued
  std::uint64_t written_bytes_ = 0;  // of those, written (or given up on at the stop)
  std::uint64_t dropped_unsaid_ = 0;
  bool urgent_ = false;
  bool stopping_ = false;
  std::atomic<std::int64_t> give_up_at_ns_;  // steady clock; the writer's last moment once stopping
  std::atomic<std::uint64_t> dropped_total_{0};
  struct Quiet {
    std::chrono::steady_clock::time_point last;
    long skipped = 0;
  };
  std::mutex warn_mu_;
  std::map<std::string, Quiet, std::less<>> warnings_;
  std::thread writer_;
};

// Printable ASCII only, at most `max` bytes (then "..."); anything else as \xNN.
std::string Printable(std::string_view s, std::size_t max = 200);

}  // namespace quelar::server
