/*
 * Hashes passwords, makes and checks tokens, and runs blocking jobs on a bounded set of threads.
 * InitCrypto comes first, since the hashing and random calls rest on libsodium. HashWorkers turns
 * a requested count and the memory at hand into a number of password checks that may run at once.
 * In the pool, Submit queues a job under mu_, Work takes it out and runs it unlocked, and Stop
 * drops what still waits.
 */
#include "auth.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quelar::server {

// sodium_init gives 0 the first time and 1 when already started, so a repeated call also succeeds.
bool InitCrypto() { return sodium_init() >= 0; }

std::string HashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing the password");
  }
  // The string carries its own salt and cost settings, which is all VerifyPassword needs besides
  // the password.
  return out;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string NewToken() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 bytes make 64 digits; the extra byte is the terminating zero, which the returned string
  // leaves out.
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return std::string(hex, sizeof raw * 2);
}

bool LooksLikeToken(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Sha256(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

namespace {

// The first number in a file, or nothing (missing file, "max").
std::optional<std::uint64_t> ReadNumber(const char* path) {
  std::ifstream in(path);
  std::uint64_t v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

}  // namespace

int HashWorkersMemoryAllows() {
  std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
  {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
      if (key == "MemAvailable:") {
        available = kib * 1024;
        break;
      }
    }
  }
  // A container's limit is often far below what the machine has free.
  auto limit = ReadNumber("/sys/fs/cgroup/memory.max");
  // A limit of "max" does not parse as a number, so it falls through to the cgroup v1 path, as a
  // missing file does.
  if (!limit) limit = ReadNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  if (limit) {
    auto used = ReadNumber("/sys/fs/cgroup/memory.current");
    if (!used) used = ReadNumber("/sys/fs/cgroup/memory/memory.usage_in_bytes");
    std::uint64_t left = *limit > used.value_or(0) ? *limit - used.value_or(0) : 0;
    available = std::min(available, left);
  }
  const std::uint64_t per_check = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  // With 1 GiB left this gives 1024 / 64 = 16 checks; with 50 MiB the division gives 0, raised to
  // 1. The cap of 1024 also keeps the value within an int when no source could be read.
  return static_cast<int>(std::clamp<std::uint64_t>(available / per_check, 1, 1024));
}

int HashWorkers(int requested) {
  int n = requested;
  if (n <= 0) n = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
  return std::min(n, HashWorkersMemoryAllows());
}

WorkerPool::WorkerPool(int threads, std::size_t max_queued, std::size_t max_per_group)
    : max_queued_(max_queued), max_per_group_(max_per_group) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() { Stop(); }

// A job must not call this: a thread cannot join itself. A second call finds no joinable thread
// and does nothing more.
void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Queued jobs die here, outside the lock: what they hold may take locks of its own.
  dropped.clear();
}

std::size_t WorkerPool::queued() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool WorkerPool::Submit(std::function<void()> job, const std::string& group) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= max_queued_) return false;
    if (max_per_group_ > 0) {
      std::size_t& held = in_flight_[group];
      // A refusal here leaves no stray entry: a new group starts at 0, below a limit of at least
      // 1, and so gets counted.
      if (held >= max_per_group_) return false;
      ++held;
      job = [this, group, job = std::move(job)] {
        // Given back even when the job throws, or a group would stay locked out for good.
        struct Release {
          WorkerPool* pool;
          const std::string& group;
          ~Release() {
            std::lock_guard lock(pool->mu_);
            auto it = pool->in_flight_.find(group);
            if (it != pool->in_flight_.end() && --it->second == 0) pool->in_flight_.erase(it);
          }
        } release{this, group};
        job();
      };
    }
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace quelar::server
