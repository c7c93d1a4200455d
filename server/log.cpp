#include "log.h"

#include <ctime>

namespace quelar::server {
namespace {

constexpr std::size_t kFlushAtBytes = 64 * 1024;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

std::string Now() {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return when;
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

Log::Log(std::FILE* out) : out_(out), writer_([this] { Run(); }) {}

Log::~Log() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  writer_.join();
  Flush();
}

void Log::Request(std::string_view client, std::string_view method, std::string_view path, int status,
                  std::chrono::steady_clock::duration took) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3fms", std::chrono::duration<double, std::milli>(took).count());
  // Method, path, status and time only: headers and bodies (tokens, passwords) never get here.
  std::string line = Now() + " " + Printable(client, 64) + " " + Printable(method, 16) + " " + Printable(path) + " " +
                     std::to_string(status) + " " + ms + "\n";
  bool wake;
  {
    std::lock_guard lock(mu_);
    pending_ += line;
    wake = pending_.size() >= kFlushAtBytes;
  }
  if (wake) cv_.notify_one();
}

void Log::Line(std::string_view text) {
  // What was gathered before goes first, so that the log stays in order.
  Write(Now() + " " + std::string(text) + "\n");
}

void Log::Warn(std::string_view kind, std::string_view text) {
  long skipped;
  {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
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

void Log::Flush() { Write(""); }

void Log::Write(std::string_view after) {
  std::lock_guard write(write_mu_);
  std::string batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
  }
  if (batch.empty() && after.empty()) return;
  std::fwrite(batch.data(), 1, batch.size(), out_);
  std::fwrite(after.data(), 1, after.size(), out_);
  std::fflush(out_);
}

void Log::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, kFlushEvery);
    lock.unlock();
    Flush();
    lock.lock();
  }
}

}  // namespace quelar::server
