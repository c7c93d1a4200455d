// The real quelar-scored with its standard error on a pipe that nobody reads: it keeps serving,
// its memory stays bounded, and once the pipe drains the log says how many lines it dropped.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <regex>

#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what is on `fd` into `text` until `done(text)` or the deadline; false on the deadline.
template <typename Done>
bool ReadUntil(int fd, std::string* text, Clock::duration within, Done done) {
  auto deadline = Clock::now() + within;
  char buf[65536];
  while (!done(*text)) {
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

class StuckLogTest : public ServerDirTest {
 protected:
  void TearDown() override {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  int pipe_[2] = {-1, -1};
};

TEST_F(StuckLogTest, AServerWhoseStderrIsNeverReadKeepsAnsweringInBoundedMemoryAndCountsWhatItDropped) {
  ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
  // The smallest pipe the kernel makes, so that it is full after a few lines.
  ::fcntl(pipe_[1], F_SETPIPE_SZ, 4096);
  ServerProcess server;
  server.stderr_fd = pipe_[1];
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory aside (256 MB by default) to catch late uses; that is not
  // what the memory bound below is about, so the server under test keeps next to none.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string saved = asan ? asan : "";
  ::setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=16").c_str(), 1);
  bool spawned = server.Spawn(dir.path, db);
  asan ? ::setenv("ASAN_OPTIONS", saved.c_str(), 1) : ::unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(spawned);
#else
  ASSERT_TRUE(server.Spawn(dir.path, db));
#endif
  ::close(pipe_[1]);
  pipe_[1] = -1;
  std::string out;
  static const std::regex kListening(R"(listening on https://127\.0\.0\.1:(\d+)/api/v1)");
  std::smatch m;
  ASSERT_TRUE(ReadUntil(pipe_[0], &out, std::chrono::seconds(10), [&](const std::string& t) {
    return std::regex_search(t, m, kListening);
  })) << out;
  server.port = std::stoi(m[1]);
  out.clear();  // from here on nobody reads the pipe until the requests are done
  long rss_before = server.RssKiB();
  ASSERT_GT(rss_before, 0);

  // Each refused request costs a connection (a 4xx closes it) and a line of about 270 bytes: the
  // longest path a line keeps. 2 000 of them are twice what the log may hold in memory.
  constexpr int kThreads = 4, kEach = 500;
  const std::string path = "/" + std::string(199, 'p');
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto c = Client(dir.path, server.port);
        auto r = c->Get(path);
        if (r && r->status == 404) answered.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), kThreads * kEach) << "every request was answered while the log was stuck";
  auto list = Client(dir.path, server.port)->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);

  // The log holds at most 256 KiB; the rest of the margin is for the threads' allocator arenas
  // and TLS buffers that come and go with connections (about 2 MiB here). AddressSanitizer adds
  // its shadow and red zones and maps size classes per thread (about 12 MiB here). A log that
  // kept every line would hold as much as it was given, which a long stall turns into the whole
  // machine's memory.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kMaxGrowthKiB = 32 * 1024;
#else
  constexpr long kMaxGrowthKiB = 8 * 1024;
#endif
  long rss_after = server.RssKiB();
  EXPECT_LT(rss_after - rss_before, kMaxGrowthKiB) << rss_before << " KiB before, " << rss_after << " KiB after";

  // Drained, the log says how many lines it left out; with those, every request is accounted for:
  // the 2 000 refused ones and the list.
  const std::size_t requests = kThreads * kEach + 1;
  static const std::regex kDropped(R"(log: dropped (\d+) lines while standard error did not drain)");
  auto written = [&](const std::string& t) {
    std::size_t lines = 0;
    for (const std::string& seen : {path + " 404 ", std::string(" GET /api/v1/score/alpha2 200 ")}) {
      for (std::size_t at = t.find(seen); at != std::string::npos; at = t.find(seen, at + 1)) ++lines;
    }
    return lines;
  };
  auto dropped = [&](const std::string& t) -> std::size_t {
    std::smatch d;
    return std::regex_search(t, d, kDropped) ? std::stoul(d[1]) : 0;
  };
  EXPECT_TRUE(ReadUntil(pipe_[0], &out, std::chrono::seconds(10), [&](const std::string& t) {
    return written(t) + dropped(t) >= requests;
  })) << out.substr(0, 2000);
  EXPECT_GT(dropped(out), 0u);
  EXPECT_EQ(written(out) + dropped(out), requests) << "no line is lost without being counted, none written twice";
  RecordProperty("rss_growth_kib", std::to_string(rss_after - rss_before));
  RecordProperty("dropped_lines", std::to_string(dropped(out)));

  // Once the stream drains, lines are written again.
  auto again = Client(dir.path, server.port)->Get("/api/v1/score/again");
  ASSERT_TRUE(again);
  EXPECT_TRUE(ReadUntil(pipe_[0], &out, std::chrono::seconds(5), [&](const std::string& t) {
    return t.find(" GET /api/v1/score/again 404 ") != std::string::npos;
  }));
}

}  // namespace
}  // namespace quelar::server::testing
