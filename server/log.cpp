#include "log.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>

namespace quelar::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWriteAtBytes = 64 * 1024;
constexpr auto kWriteEvery = std::chrono::milliseconds(100);
// How long a stopping server waits for a stuck stream before it gives up on the rest.
constexpr auto kLastWait = std::chrono::seconds(1);

std::string Now() {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return when;
}

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

std::string Printable(std::string_view s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && out.size() < max; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

Log::Log(std::FILE* out, std::size_t max_queued_bytes)
    : fd_(::fileno(out)), max_queued_(max_queued_bytes), give_up_at_ns_(std::numeric_limits<std::int64_t>::max()) {
  // Anything the process wrote through stdio before goes first.
  std::fflush(out);
  queue_.reserve(max_queued_);
  writer_ = std::thread([this] { Run(); });
}

Log::~Log() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    give_up_at_ns_ = SteadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kLastWait).count();
  }
  wake_writer_.notify_one();
  writer_.join();
}

void Log::Request(std::string_view client, std::string_view method, std::string_view path, int status,
                  Clock::duration took) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3fms", std::chrono::duration<double, std::milli>(took).count());
  // Method, path, status and time only: headers and bodies (tokens, passwords) never get here.
  std::string line = Now() + " " + Printable(client, 64) + " " + Printable(method, 16) + " " + Printable(path) + " " +
                     std::to_string(status) + " " + ms + "\n";
  Enqueue(line, false);
}

void Log::Line(std::string_view text) { Enqueue(Now() + " " + std::string(text) + "\n", true); }

void Log::Warn(std::string_view kind, std::string_view text) {
  long skipped;
  {
    std::lock_guard lock(warn_mu_);
    auto now = Clock::now();
    auto it = warnings_.find(kind);
    if (it == warnings_.end()) {
      it = warnings_.emplace(std::string(kind), Quiet{now - std::chrono::minutes(2), 0}).first;
    }
    if (now - it->second.last < std::chrono::minutes(1)) {
      ++it->second.skipped;
      return;
    }
    skipped = it->second.skipped;
    it->second = Quiet{now, 0};
  }
  std::string line(text);
  if (skipped > 0) line += " (" + std::to_string(skipped) + " more in the last minute)";
  Line(line);
}

void Log::Enqueue(std::string_view line, bool urgent) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() + line.size() > max_queued_) {
      ++dropped_unsaid_;
      dropped_total_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_ += line;
    queued_bytes_ += line.size();
    if (urgent) urgent_ = true;
    wake = urgent || queue_.size() >= kWriteAtBytes;
  }
  if (wake) wake_writer_.notify_one();
}

bool Log::Flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  std::uint64_t target = queued_bytes_;
  urgent_ = true;
  wake_writer_.notify_one();
  return written_.wait_for(lock, wait, [&] { return written_bytes_ >= target; });
}

bool Log::WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    if (SteadyNs() >= give_up_at_ns_.load()) return false;
    // A write that waited on a stuck pipe could not be given up on; poll first, then write no
    // more than a pipe takes at once when it says it has room.
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    ssize_t n = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;  // a closed or broken stream: nothing more can be said on it
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Log::Run() {
  std::string batch;
  batch.reserve(max_queued_);
  std::unique_lock lock(mu_);
  for (;;) {
    wake_writer_.wait_for(lock, kWriteEvery, [&] { return stopping_ || urgent_ || queue_.size() >= kWriteAtBytes; });
    if (queue_.empty() && dropped_unsaid_ == 0) {
      if (stopping_) return;
      urgent_ = false;
      continue;
    }
    // The queue gets the old batch's memory back, so that appending allocates nothing.
    batch.swap(queue_);
    queue_.clear();
    std::uint64_t dropped = dropped_unsaid_;
    dropped_unsaid_ = 0;
    std::uint64_t upto = queued_bytes_;
    urgent_ = false;
    lock.unlock();
    // Said after the lines that were queued before them, and written only once those are.
    if (dropped > 0)
      batch += Now() + " log: dropped " + std::to_string(dropped) + " lines while standard error did not drain\n";
    bool ok = WriteOut(batch);
    batch.clear();
    lock.lock();
    written_bytes_ = upto;
    written_.notify_all();
    if (!ok && stopping_) return;
  }
}

}  // namespace quelar::server
