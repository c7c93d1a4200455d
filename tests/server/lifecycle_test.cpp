// The real quelar-scored through its life: stopped by SIGTERM with connections idle, half sent
// and submitting, or while it still starts; its certificate replaced under it with SIGHUP; its
// database busy or its disk full. Bounded in count and time.
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "server/raw_client.h"
#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using std::chrono::milliseconds;

// Each test gets its own server member, and a test may start it again on the same directory and
// database. What the second run lists can then only come from disk.
class LifecycleTest : public ServerDirTest {
 protected:
  // Returns an empty set when the request fails or the status is not 200, so a failed read looks
  // like an empty list. Callers compare with points they know were accepted, which turns that case
  // into a test failure.
  std::set<long long> PointsOnList() {
    auto c = Client(dir.path, server.port);
    auto r = c->Get("/api/v1/score/alpha2");
    std::set<long long> out;
    if (!r || r->status != 200) return out;
    for (const auto& e : json::parse(r->body)) out.insert(e["points"].get<long long>());
    return out;
  }

  // A failed connect is recorded but does not stop the test, because ASSERT cannot be used in a
  // function that returns a value.
  RawClient Tls() {
    RawClient c;
    EXPECT_TRUE(c.Connect(server.port, "127.0.0.1", dir.path + "/ca.pem"));
    return c;
  }

  // Polls 250 times, 20 ms apart, so it gives up after about 5 seconds. It searches the whole log,
  // so a text logged earlier matches at once; wait for each message only once per server run.
  bool WaitForLog(const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      if (server.Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  const std::vector<std::string> kArgs = {
      "--list-size", "1000", "--login-limit", "1000", "--submit-limit", "100000", "--max-connections-per-address",
      "200"};
  ServerProcess server;
};

// Opens connections in three states, sends SIGTERM while eight threads submit, then restarts on
// the same database and looks for every score that was answered with 201.
TEST_F(LifecycleTest, SigtermWithIdleAndHalfSentConnectionsEndsWithinTwoSecondsKeepingEveryAcknowledgedScore) {
  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  std::string token;
  {
    auto c = Client(dir.path, server.port);
    token = Login(*c, kUser, kPassword);
  }
  ASSERT_FALSE(token.empty());

  std::vector<RawClient> idle, half_header, half_body;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(Tls());
    // Reading the whole answer leaves this connection idle, with no request under way.
    idle.back().Send("GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(StatusOf(idle.back().ReadResponse(std::chrono::seconds(5))), 200);
    half_header.push_back(Tls());
    // The blank line that ends the headers is missing, so the request stays incomplete.
    half_header.back().Send("GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: x\r\n");
  }
  for (int i = 0; i < 5; ++i) {
    half_body.push_back(Tls());
    // Announces 100 bytes of body but sends only the 10 of {"points":, so 90 never come.
    half_body.back().Send("POST /api/v1/score HTTP/1.1\r\nHost: x\r\nToken: " + token +
                          "\r\nContent-Length: 100\r\n\r\n{\"points\":");
  }

  // Submitters keep going until the server is gone.
  std::mutex mu;
  // Guarded by mu while the submitters run; read without it only after they are joined.
  std::set<long long> acknowledged;
  std::atomic<int> total{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 8; ++t) {
    submitters.emplace_back([&, t] {
      auto c = Client(dir.path, server.port);
      c->set_keep_alive(true);
      c->set_read_timeout(3);
      for (int k = 0; k < 1000; ++k) {
        // Each thread has its own range: thread 0 uses hits 1 to 1000, thread 7 uses 7001 to 8000.
        // No two submissions share points, so each can be found on the list.
        long long hit = 1 + t * 1000 + k;
        if (PostScore(*c, token, RunOf(hit, "S")) != 201) break;
        std::lock_guard lock(mu);
        acknowledged.insert(10 * hit);
        total.fetch_add(1);
      }
    });
  }
  // Waits for 100 accepted scores, or 10 seconds, so that the signal lands in the middle of
  // submissions.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (total.load() < 100 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));

  auto stop = Clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  // The wait is longer than the two seconds allowed below, so a slow stop is still measured and
  // reported.
  int status = server.WaitExit(std::chrono::seconds(5));
  auto took = Clock::now() - stop;
  for (auto& t : submitters) t.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(2));
  std::printf("[ measure ] SIGTERM to exit: %lld ms, %zu scores acknowledged\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()), acknowledged.size());
  // Without at least one accepted score the check after the restart would pass while proving
  // nothing.
  ASSERT_GT(acknowledged.size(), 0u);
  for (auto* group : {&idle, &half_header, &half_body}) {
    for (auto& c : *group) EXPECT_EQ(c.ReadUntilClosed(milliseconds(500)), RawClient::End::kClosed);
  }
  EXPECT_NE(server.Log().find("quelar-scored: stopped"), std::string::npos) << server.Log();

  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  auto on_list = PointsOnList();
  // Checked in one direction only: a score may be stored although its 201 never reached the
  // client, so extra entries are no error.
  for (long long p : acknowledged) EXPECT_TRUE(on_list.count(p)) << "acknowledged score " << p << " was lost";
}

TEST_F(LifecycleTest, AStopSignalWhileStartingIsNotLost) {
  for (int delay_ms : {0, 2, 10, 40}) {
    ASSERT_TRUE(server.Spawn(dir.path, db));
    std::this_thread::sleep_for(milliseconds(delay_ms));
    ::kill(server.pid(), SIGTERM);
    // 128 + SIGTERM is 143, the shell's way of reporting a process ended by that signal.
    int status = server.WaitExit(std::chrono::seconds(3));
    // Before main, the signal's default ends the process; after, the server stops cleanly.
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << "after " << delay_ms << " ms: " << status;
  }
}

// Returns the raw SHA-256 bytes, which may include zeros, hence the explicit length. Empty means
// the peer showed no certificate. SSL_get1_peer_certificate hands over a reference, so it must be
// freed here.
std::string PeerFingerprint(RawClient& c) {
  X509* cert = SSL_get1_peer_certificate(c.ssl());
  if (!cert) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  return std::string(reinterpret_cast<char*>(md), len);
}

TEST_F(LifecycleTest, SighupReadsTheCertificateAgainAndKeepsTheOldOneOnAFault) {
  ASSERT_TRUE(server.Start(dir.path, db)) << server.Log();
  RawClient first = Tls();
  const std::string before = PeerFingerprint(first);
  ASSERT_FALSE(before.empty());

  // A renewed certificate with a new key, from the same CA, put in place of the old files.
  std::string d = Quote(dir.path);
  // The && chain moves the new pair into place only after both openssl steps succeed, and SIGHUP
  // is sent only once both files are there.
  ASSERT_EQ(std::system(("cd " + d +
                         " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout new-key.pem "
                         "-out new.csr -subj /CN=localhost >/dev/null 2>&1"
                         " && openssl x509 -req -in new.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out new-cert.pem "
                         "-days 2 -extfile ext.cnf >/dev/null 2>&1"
                         " && mv new-key.pem key.pem && mv new-cert.pem cert.pem")
                            .c_str()),
            0);
  ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
  // The signal is handled asynchronously; a connection made before this message could still get
  // the old certificate.
  ASSERT_TRUE(WaitForLog("reloaded the certificate and key")) << server.Log();
  RawClient second = Tls();
  const std::string renewed = PeerFingerprint(second);
  EXPECT_NE(renewed, before);
  second.Send("GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(second.ReadResponse(std::chrono::seconds(5))), 200);
  first.Send("GET /api/v1/score/alpha2 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(first.ReadResponse(std::chrono::seconds(5))), 200) << "open connections carry on";

  // The temporary stream is closed at the end of this statement, so the bad content is on disk
  // before the signal.
  std::ofstream(dir.path + "/cert.pem") << "not a certificate\n";
  ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitForLog("kept the old certificate and key")) << server.Log();
  RawClient third = Tls();
  // Compared with the renewed certificate, not the first one: a failed reload keeps the pair last
  // loaded.
  EXPECT_EQ(PeerFingerprint(third), renewed);
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
}

TEST_F(LifecycleTest, ABusyDatabaseOrAFullDiskAnswers503WhileTheListIsServed) {
  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  auto c = Client(dir.path, server.port);
  std::string token = Login(*c, kUser, kPassword);
  ASSERT_EQ(PostScore(*c, token, ScoreBody(10, 1, 0, "FIRST")), 201);

  // Submits 20 points, which must be refused, and checks that the list still holds exactly what
  // was accepted before.
  auto expect_503_and_list = [&](const char* why, const std::set<long long>& listed) {
    Answer a = Submit(*c, token, ScoreBody(20, 2, 0, "LOST"));
    EXPECT_EQ(a.status, 503) << why << ": " << a.body;
    EXPECT_TRUE(a.headers.count("Retry-After")) << why;
    EXPECT_EQ(PointsOnList(), listed) << why << ": the list is still served";
  };

  // Busy: another process holds the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock now; a plain BEGIN would wait until the first write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  expect_503_and_list("busy", {10});
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(PostScore(*c, token, ScoreBody(30, 3, 0, "AFTER BUSY")), 201);

  // Full: no write may grow a file any more.
  rlimit full{1, RLIM_INFINITY}, lifted{RLIM_INFINITY, RLIM_INFINITY};
  // Only the soft limit drops to 1 byte; the hard limit stays unlimited so it can be raised again
  // below. Writing past the limit also raises SIGXFSZ, which by default ends a process, so the 503
  // shows the server survives it.
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &full, nullptr), 0);
  expect_503_and_list("full", {10, 30});
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &lifted, nullptr), 0);
  EXPECT_EQ(PostScore(*c, token, ScoreBody(40, 4, 0, "AFTER FULL")), 201);
  // 20 is absent, so neither refused submission was stored late.
  EXPECT_EQ(PointsOnList(), (std::set<long long>{10, 30, 40}));

  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  EXPECT_EQ(PointsOnList(), (std::set<long long>{10, 30, 40})) << "what was acknowledged is on disk";
}

}  // namespace
}  // namespace quelar::server::testing
