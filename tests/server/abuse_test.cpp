// The real quelar-scored over TLS on loopback, against clients that misbehave on purpose: bodies
// without a length, chunked and compressed bodies, huge headers, smuggled requests, hundreds of
// slow and silent connections. Each is refused or cut off, the server's memory stays bounded, and
// a player's list request is answered meanwhile. Bounded in count and time.
#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "server/raw_client.h"
#include "server/server_fixture.h"
#include "support/wait_for.h"

namespace quelar::server::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer runs the server's own code several times slower, and keeps freed memory in
// quarantine, so that the resident size tells nothing about what a connection costs.
constexpr int kSlowdown = 4;
constexpr bool kMemoryTells = false;
#else
constexpr int kSlowdown = 1;
constexpr bool kMemoryTells = true;
#endif

class AbuseTest : public ServerDirTest {
 protected:
  void Start(std::vector<std::string> extra) {
    ASSERT_TRUE(server.Start(dir.path, db, std::move(extra))) << server.Log();
  }

  RawClient Tls(const std::string& source = "127.0.0.1") {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port, source, dir.path + "/ca.pem")) << "from " << source;
    return c;
  }

  // A player's list request on a fresh connection: the status, and how long it took.
  std::pair<int, milliseconds> PlayerListRequest() {
    auto start = Clock::now();
    RawClient c;
    if (!c.Connect(server.port, "127.0.0.1", dir.path + "/ca.pem")) return {-1, milliseconds(0)};
    c.Send("GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    int status = StatusOf(c.ReadResponse(std::chrono::seconds(5)));
    return {status, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  }

  std::size_t ListSize() {
    auto c = Client(dir.path, server.port);
    auto r = c->Get("/api/v1/score/alpha2");
    return r && r->status == 200 ? nlohmann::json::parse(r->body).size() : 0;
  }

  ServerProcess server;
};

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(AbuseTest, EachAbusiveRequestIsRefusedAndItsConnectionClosed) {
  Start({"--login-limit", "1000"});
  std::string token;
  {
    auto c = Client(dir.path, server.port);
    token = Login(*c, kUser, kPassword);
  }
  ASSERT_EQ(token.size(), 64u);
  // A request that stores a score: if any of these ever runs, the list is not empty at the end.
  const std::string score = ScoreBody(10, 1, 0, "SMUGGLED");
  const std::string smuggled = "POST /api/v1/score HTTP/1.1\r\nHost: x\r\nToken: " + token +
                               "\r\nContent-Length: " + std::to_string(score.size()) + "\r\n\r\n" + score;
  const std::string post = "POST /api/v1/score HTTP/1.1\r\nHost: x\r\nToken: " + token + "\r\n";
  char chunk_size[16];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx", score.size());
  std::string many_lines = "GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 20'000; ++i) many_lines += "X-Line: v\r\n";
  many_lines += "\r\n";
  std::string oversized = smuggled;
  oversized.resize(5000, ' ');

  struct Case {
    const char* what;
    std::string bytes;
    int status;
    bool may_be_cut;  // the server may stop reading so early that the reset beats its answer
  };
  const Case cases[] = {
      {"a body without a length, then a request", post + "\r\n" + score + smuggled, 411, false},
      {"a chunked body, then a request",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunk_size + "\r\n" + score + "\r\n0\r\n\r\n" + smuggled, 411,
       false},
      {"a body with both lengths", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled,
       400, false},
      {"a gzip body",
       post + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" + std::string(20, '\x1f') + smuggled, 415, false},
      // The score route takes a replay's length; every other route keeps the small bound.
      {"an oversized body that hides a request",
       "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + oversized + smuggled, 413, false},
      {"a score body past a replay's bound that hides a request",
       post + "Content-Length: 99999999\r\n\r\n" + oversized + smuggled, 413, false},
      {"two lengths that disagree", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n" + score, 400, false},
      {"not HTTP at all", "HELLO\r\n\r\n" + smuggled, 400, false},
      {"20 000 header lines", many_lines, 431, true},
      {"one header line of 20 KB", "GET /api/v1/score/alpha2 HTTP/1.1\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n",
       431, true},
  };
  for (const auto& c : cases) {
    RawClient client = Tls();
    client.Send(c.bytes);  // may fail once the server has refused and stopped reading
    std::string got;
    EXPECT_EQ(client.ReadUntilClosed(std::chrono::seconds(4), &got), RawClient::End::kClosed)
        << c.what << ": the connection must end after the refusal";
    if (c.may_be_cut && got.empty()) continue;
    EXPECT_EQ(StatusOf(got), c.status) << c.what << ":\n" << got.substr(0, 300);
    EXPECT_EQ(Count(got, "HTTP/1.1 "), 1u) << c.what << ": one answer only\n" << got.substr(0, 600);
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.what;
  }
  EXPECT_EQ(ListSize(), 0u) << "no smuggled request ran";

  // TLS 1.3 only; and a well-behaved request still works after all that.
  RawClient old;
  EXPECT_FALSE(old.Connect(server.port, "127.0.0.1", dir.path + "/ca.pem", TLS1_2_VERSION)) << "TLS 1.2 is refused";
  auto [status, took] = PlayerListRequest();
  EXPECT_EQ(status, 200);
}

TEST_F(AbuseTest, SlowAndSilentClientsAreCutOffWhileAPlayerIsServed) {
  constexpr auto kRequestTimeout = std::chrono::seconds(2);
  // Idle connections may wait long here, so that opening hundreds of them on a slow machine
  // takes no time from the request deadline, which starts with their first byte.
  Start({"--request-timeout", "2", "--handshake-timeout", "1", "--idle-timeout", "60"});
  // Warm up the server's allocator and TLS before the baseline is read.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PlayerListRequest().first, 200);
  const long rss_before = server.RssKiB();
  ASSERT_GT(rss_before, 0);

  // Five addresses each try 70 TLS connections: 64 per address are taken (the default), the rest
  // refused at once.
  struct Slow {
    RawClient client;
    Clock::time_point first_byte{};
    Clock::time_point closed{};
  };
  std::vector<Slow> slow;
  int refused = 0;
  for (int a = 2; a <= 6; ++a) {
    for (int i = 0; i < 70; ++i) {
      RawClient c;
      if (c.Connect(server.port, "127.0.0." + std::to_string(a), dir.path + "/ca.pem")) {
        slow.push_back({std::move(c)});
      } else {
        ++refused;
      }
    }
  }
  EXPECT_EQ(slow.size(), 5u * 64u);
  EXPECT_EQ(refused, 5 * 6);
  // Connections that never say a word, not even a TLS hello.
  std::vector<RawClient> silent(40);
  for (auto& c : silent) ASSERT_TRUE(c.Connect(server.port, "127.0.0.7"));
  // Every slow connection starts a request it will never finish.
  for (auto& s : slow) {
    s.client.Send("GET /api/v1/score/alpha2 HTTP/1.1\r\n");
    s.first_byte = Clock::now();
  }
  long rss_peak = server.RssKiB();

  // Meanwhile a player asks for the list on a fresh connection every 150 ms.
  std::vector<milliseconds> player;
  std::atomic<bool> abuse_over{false};
  std::thread player_thread([&] {
    while (!abuse_over) {
      auto [status, took] = PlayerListRequest();
      EXPECT_EQ(status, 200) << "a player is served while the abuse goes on";
      player.push_back(took);
      std::this_thread::sleep_for(milliseconds(150));
    }
  });
  // Trickle one byte of a never-ending header to every slow connection every 100 ms until every
  // one is cut off (or well past the deadline).
  const std::string trickle = "X-Slow: still coming\r\n";
  std::size_t next = 0;
  auto give_up = Clock::now() + kRequestTimeout + kSlowdown * std::chrono::seconds(3);
  while (Clock::now() < give_up) {
    std::size_t open = 0;
    for (auto& s : slow) {
      if (s.closed != Clock::time_point{}) continue;
      if (s.client.ClosedByServer()) {
        s.closed = Clock::now();
        continue;
      }
      s.client.Send(std::string_view(&trickle[next % trickle.size()], 1));
      ++open;
    }
    ++next;
    rss_peak = std::max(rss_peak, server.RssKiB());
    if (open == 0) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  abuse_over = true;
  player_thread.join();

  for (const auto& s : slow) {
    ASSERT_NE(s.closed, Clock::time_point{}) << "a slow request was never cut off";
    auto lasted = s.closed - s.first_byte;
    EXPECT_GE(lasted, kRequestTimeout - milliseconds(200));
    EXPECT_LE(lasted, kRequestTimeout + kSlowdown * milliseconds(1500))
        << "cut off at its deadline, however it trickles";
  }
  for (auto& c : silent) {
    EXPECT_EQ(c.ReadUntilClosed(milliseconds(2000)), RawClient::End::kClosed) << "silent connections time out";
  }

  ASSERT_GE(player.size(), 3u);
  std::sort(player.begin(), player.end());
  // A fresh TLS connection and a request; the median, since the machine is shared.
  EXPECT_LT(player[player.size() / 2], kSlowdown * milliseconds(100))
      << "median of " << player.size() << " player requests";
  // 320 TLS connections and 40 bare ones: well under 200 KiB each (about 70 are measured).
  long grown_kib = rss_peak - rss_before;
  if (kMemoryTells) {
    EXPECT_LT(grown_kib, 320 * 200) << "grew by " << grown_kib << " KiB";
  }
  std::printf(
      "[ measure ] RSS %ld KiB before, %ld KiB at the peak with 360 abusive connections; %zu player "
      "requests: %lld-%lld ms, median %lld ms\n",
      rss_before, rss_peak, player.size(), static_cast<long long>(player.front().count()),
      static_cast<long long>(player.back().count()), static_cast<long long>(player[player.size() / 2].count()));
  EXPECT_EQ(PlayerListRequest().first, 200) << "and afterwards";
}

TEST_F(AbuseTest, ConnectionsInAllAreLimitedIdleOnesClosedAndPlacesFreed) {
  Start({"--max-connections", "4", "--idle-timeout", "1"});
  std::vector<RawClient> held;
  for (int i = 0; i < 4; ++i) held.push_back(Tls("127.0.0." + std::to_string(10 + i)));
  RawClient refused;
  EXPECT_FALSE(refused.Connect(server.port, "127.0.0.20", dir.path + "/ca.pem")) << "a fifth is refused";
  held.pop_back();
  // The server frees the place once it sees the close.
  bool served = testsupport::WaitFor(
      [&] {
        RawClient c;
        return c.Connect(server.port, "127.0.0.21", dir.path + "/ca.pem");
      },
      std::chrono::seconds(20), milliseconds(20));
  EXPECT_TRUE(served);

  // A keep-alive connection that goes quiet after its answer is closed once idle for 1 s.
  RawClient quiet = std::move(held.front());
  quiet.Send("GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(StatusOf(quiet.ReadResponse(std::chrono::seconds(5))), 200);
  auto answered = Clock::now();
  std::this_thread::sleep_for(milliseconds(300));
  // Only a look taken while less than the time-out has passed since the answer can tell: on a
  // loaded machine the pause may last longer than the time-out itself.
  auto looked = Clock::now();
  bool closed = quiet.ClosedByServer();
  if (looked - answered < std::chrono::seconds(1)) {
    EXPECT_FALSE(closed) << "not before its time";
  }
  EXPECT_EQ(quiet.ReadUntilClosed(std::chrono::seconds(3)), RawClient::End::kClosed);
}

}  // namespace
}  // namespace quelar::server::testing
