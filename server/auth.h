// Passwords (Argon2id through libsodium), login tokens (256 random bits, kept only as a SHA-256
// hash) and the small pool of threads that checks passwords, so that a burst of logins, each
// costing tens of megabytes and milliseconds, cannot hold up the rest of the server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quelar::server {

// Must run before any other call here; false when libsodium cannot start.
bool InitCrypto();

// An Argon2id string with libsodium's interactive limits; throws std::runtime_error when out of memory.
std::string HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

// 64 lowercase hex digits of fresh randomness.
std::string NewToken();
// True for text shaped like NewToken's; anything else is refused before any lookup.
bool LooksLikeToken(std::string_view token);
// The 32 raw bytes of SHA-256(bytes). Tokens are kept in the database only as this.
std::string Sha256(std::string_view bytes);
inline std::string TokenHash(std::string_view token) { return Sha256(token); }

// Password checks that fit in the memory there is (MemAvailable, and what the cgroup still
// allows), each taking Argon2id's memory cost; at least one.
int HashWorkersMemoryAllows();
// `requested` workers (0: half the cores, at least one), never more than memory allows.
int HashWorkers(int requested);

// A fixed number of threads and a bounded queue, for work that blocks (password checks, the
// database) and so must stay off the threads that run the connections. Submit refuses work when
// the queue is full, so that callers can answer "busy" instead of piling up. With `max_per_group`
// it also refuses a group (a network of clients) that already has that many jobs waiting or
// running, so that one crowd cannot fill the queue for everyone else.
class WorkerPool {
 public:
  WorkerPool(int threads, std::size_t max_queued, std::size_t max_per_group = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  bool Submit(std::function<void()> job, const std::string& group = {});
  int threads() const { return static_cast<int>(threads_.size()); }
  // Jobs waiting for a thread.
  std::size_t queued();
  // Lets the jobs that run finish, drops the queued ones and joins the threads.
  void Stop();

 private:
  void Work();

  const std::size_t max_queued_;
  const std::size_t max_per_group_;
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> in_flight_;  // per group, jobs waiting or running
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quelar::server
