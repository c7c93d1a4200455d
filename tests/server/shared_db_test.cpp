// Two quelar-scored instances on one PostgreSQL database, which the test starts itself: one list
// whichever instance answers, no score lost under concurrent load or while the database restarts.
// Bounded in count and time.
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include <regex>
#include "server/pg_server.h"
#include "storage/pg_storage.h"

#include "server/loop_game.h"
#include "server/proof.h"
#include "server/server_fixture.h"
#include "sim/replay.h"
#include "support/wait_for.h"

namespace quelar::server::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Every score gets distinct points (10 x hit), so a list tells exactly which ones arrived; -1 in
// the set means the list could not be had.
std::set<long long> PointsOnList(httplib::SSLClient& c) {
  auto r = c.Get("/api/v1/score/alpha2");
  if (!r || r->status != 200) return {-1};
  std::set<long long> out;
  for (const auto& e : json::parse(r->body)) out.insert(e["points"].get<long long>());
  return out;
}

// Waits up to `limit` for `done`, checking every 10 ms.
template <typename F>
bool Within(Clock::duration limit, F&& done) {
  return testsupport::WaitFor(std::forward<F>(done), limit, milliseconds(10));
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the binary through the shell with `args` (redirections included); exit status and stderr.
std::pair<int, std::string> Shell(const std::string& args, const std::string& dir) {
  std::string err = dir + "/shell.err";
  int rc = std::system((Quote(Bin()) + " " + args + " 2>" + Quote(err)).c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(err)};
}

// The account is in both databases: the SQLite one of ServerDirTest and the PostgreSQL one.
class SharedDatabaseTest : public ServerDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerDirTest::SetUp());
    std::string error;
    ASSERT_TRUE(pg.Start(&error)) << error;
    uri = pg.CreateDatabase("scores");
    ASSERT_EQ(AddUser(uri, kUser, kPassword, "--db-password-file " + Quote(pg.password_file())), 0);
  }

  // Both instances on the database, with limits out of the way of the load.
  void StartBoth(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--db-password-file",
                                     pg.password_file(),
                                     "--list-size",
                                     "1000",
                                     "--login-limit",
                                     "1000",
                                     "--login-name-limit",
                                     "1000",
                                     "--submit-limit",
                                     "1000000",
                                     "--max-connections-per-address",
                                     "200"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(a.Start(dir.path, uri, args)) << a.Log();
    ASSERT_TRUE(b.Start(dir.path, uri, args)) << b.Log();
    auto c = Client(dir.path, a.port);
    token = Login(*c, kUser, kPassword);
    ASSERT_FALSE(token.empty());
  }

  PostgresServer pg;
  std::string uri;
  ServerProcess a, b;
  std::string token;  // from a login on a, good on both
};

TEST_F(SharedDatabaseTest, AScoreStoredByOneInstanceIsListedByTheOtherWithinASecond) {
  // No re-read: the announcement alone must carry the score across.
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--reread-seconds", "0"}));
  auto ca = Client(dir.path, a.port), cb = Client(dir.path, b.port);
  ASSERT_EQ(PostScore(*ca, token, RunOf(7, "ACE")), 201);
  auto sent = Clock::now();
  EXPECT_TRUE(Within(seconds(1), [&] { return PointsOnList(*cb).count(70) > 0; })) << b.Log();
  EXPECT_LE(Clock::now() - sent, seconds(1));
  // The token from one instance is good on the other, and the way back works too.
  ASSERT_EQ(PostScore(*cb, token, RunOf(9, "BOB")), 201);
  EXPECT_TRUE(Within(seconds(1), [&] { return PointsOnList(*ca) == std::set<long long>{70, 90}; })) << a.Log();
  EXPECT_EQ(PointsOnList(*cb), (std::set<long long>{70, 90})) << "each score once, from its own and the announcement";
  EXPECT_EQ(a.Log().find(pg.password_file()), std::string::npos);
  EXPECT_EQ(a.Log().find(PostgresServer::kPassword), std::string::npos);
}

// Servers that share the database play each waiting replay once: runs put into the database
// beside them are found by the re-reads of both, and each is proven by one of them.
TEST_F(SharedDatabaseTest, EachWaitingReplayIsProvenByOneServerOnly) {
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--reread-seconds", "1", "--proof-queue", "64"}));
  storage::PostgresOptions o;
  o.uri = uri;
  o.password = PostgresServer::kPassword;
  auto side = storage::OpenPostgresStorage(o);
  const std::int64_t user = side->FindUser(kUser)->id;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  constexpr std::int64_t kHourUs = 3'600'000'000LL;
  // Enough runs that proving them takes longer than the time between the two servers' re-reads.
  constexpr int kRuns = 40;
  for (int i = 0; i < kRuns; ++i) {
    const sim::Replay r = PlayLikeTheLoop(2000 + i);
    const std::string ticket = "side-" + std::to_string(i);
    side->AddTicket(user, ticket, 2000 + i, now - kHourUs, now - 100 * kHourUs);
    storage::StoredScore s{0,
                           static_cast<std::int64_t>(r.header.points),
                           static_cast<std::int64_t>(r.header.hits),
                           r.header.durationNanos,
                           "ACE",
                           "alpha2",
                           now,
                           user,
                           storage::kUnproven,
                           EncodeBase64(sim::WriteReplay(r))};
    s.ticket = ticket;
    s.ticket_expired_us = now - 100 * kHourUs;
    side->AddScore(s);
    ASSERT_EQ(s.proof, storage::kAwaitingProof);
  }
  EXPECT_TRUE(Within(seconds(120), [&] { return side->AwaitingProof("alpha2", 1000).empty(); })) << a.Log() << b.Log();
  EXPECT_EQ(side->TopScores("alpha2", 1000, true).size(), static_cast<std::size_t>(kRuns));
  // Each server's log has a line for each replay it played; the lines come a moment later.
  const std::regex proven(R"(proof: score (\d+) (proven|not proven))");
  std::map<std::string, int> played;
  Within(seconds(5), [&] {
    played.clear();
    for (ServerProcess* server : {&a, &b}) {
      const std::string log = server->Log();
      for (std::sregex_iterator m(log.begin(), log.end(), proven), end; m != end; ++m) played[(*m)[1]]++;
    }
    return played.size() == kRuns;
  });
  EXPECT_EQ(played.size(), static_cast<std::size_t>(kRuns));
  for (const auto& [id, times] : played) EXPECT_EQ(times, 1) << "score " << id;
}

TEST_F(SharedDatabaseTest, AForgedAnnouncementPutsNothingOnTheList) {
  ASSERT_NO_FATAL_FAILURE(StartBoth({"--reread-seconds", "0"}));
  auto ca = Client(dir.path, a.port), cb = Client(dir.path, b.port);
  ASSERT_EQ(PostScore(*ca, token, RunOf(7, "ACE")), 201);
  ASSERT_TRUE(Within(seconds(1), [&] { return PointsOnList(*cb) == std::set<long long>{70}; })) << b.Log();
  // Any role that can connect can NOTIFY: a score row of the old announcement form, ids of no row,
  // the id of a score already listed, garbage. None of it may add or repeat a line.
  for (const char* payload : {"[[999,99999990,9999999,0,\"FORGED\",\"alpha2\",0,1]]", "[424242,-1,1.5]", "[1,1,1]",
                              "not json", "{\"id\":1}"}) {
    ASSERT_TRUE(pg.Admin(std::string("SELECT pg_notify('quelar_scores', '") + payload + "')", "scores")) << payload;
  }
  // A real score after the forgeries: once it is listed, the forgeries before it were heard too.
  ASSERT_EQ(PostScore(*ca, token, RunOf(9, "BOB")), 201);
  ASSERT_TRUE(Within(seconds(1), [&] { return PointsOnList(*cb).count(90) > 0; })) << b.Log();
  EXPECT_EQ(PointsOnList(*cb), (std::set<long long>{70, 90}));
  EXPECT_EQ(PointsOnList(*ca), (std::set<long long>{70, 90}));
}

TEST_F(SharedDatabaseTest, AHeldLockIsABusyDatabaseNotAFault) {
  ASSERT_TRUE(a.Start(dir.path, uri, {"--db-password-file", pg.password_file()})) << a.Log();
  auto c = Client(dir.path, a.port);
  c->set_read_timeout(30);
  std::string t = Login(*c, kUser, kPassword);
  ASSERT_FALSE(t.empty());
  // Another client holds the scores table: the submission's statement runs out of its time.
  PGconn* holder = pg.Connect("scores");
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE scores IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
  PQclear(locked);
  Answer busy = Submit(*c, t, RunOf(7, "ACE"));
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  EXPECT_EQ(busy.status, 503) << busy.body << a.Log();
  EXPECT_TRUE(busy.headers.count("Retry-After")) << "a passing fault says when to come back";
  // The lock is gone: the same score goes in.
  EXPECT_EQ(PostScore(*c, t, RunOf(7, "ACE")), 201) << a.Log();
}

TEST_F(SharedDatabaseTest, SixtyFourSubmittersSpreadOverBothLoseNothing) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  constexpr int kThreads = 64, kEach = 5;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto c = Client(dir.path, t % 2 ? b.port : a.port);
      c->set_keep_alive(true);
      for (int k = 0; k < kEach; ++k) {
        long long hit = 1 + t * kEach + k;
        if (PostScore(*c, token, RunOf(hit, "T" + std::to_string(t))) == 201) created.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(created.load(), kThreads * kEach);
  std::set<long long> all;
  for (long long hit = 1; hit <= kThreads * kEach; ++hit) all.insert(10 * hit);
  auto ca = Client(dir.path, a.port), cb = Client(dir.path, b.port);
  EXPECT_TRUE(Within(seconds(1), [&] { return PointsOnList(*ca) == all && PointsOnList(*cb) == all; }))
      << PointsOnList(*ca).size() << " and " << PointsOnList(*cb).size() << " of " << all.size();

  // The database itself holds each score exactly once: a restarted instance reads the same list.
  EXPECT_EQ(a.Kill(SIGTERM), 0) << a.Log();
  ASSERT_TRUE(a.Start(dir.path, uri, {"--db-password-file", pg.password_file(), "--list-size", "1000"})) << a.Log();
  auto again = Client(dir.path, a.port);
  EXPECT_EQ(PointsOnList(*again), all);
}

TEST_F(SharedDatabaseTest, TheDatabaseRestartingLosesNoAcknowledgedScore) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());

  // Submitters go on until told to stop (at most kMaxEach each); a score answered 503 or not at
  // all is sent again with its idempotency key, as a careful client would.
  constexpr int kThreads = 8, kMaxEach = 300;
  std::mutex mu;
  std::set<long long> acknowledged;
  std::atomic<int> unavailable{0}, other{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto c = Client(dir.path, t % 2 ? b.port : a.port);
      c->set_read_timeout(10);
      for (int k = 0; k < kMaxEach && !stop; ++k) {
        long long hit = 1 + t * kMaxEach + k;
        char key[33];
        std::snprintf(key, sizeof key, "%032llx", hit);
        for (int attempt = 0; attempt < 50 && !stop; ++attempt) {
          auto r = Submit(*c, token, RunOf(hit, "R"), {{"Idempotency-Key", key}});
          if (r.status == 201) {
            std::lock_guard lock(mu);
            acknowledged.insert(10 * hit);
            break;
          }
          if (r.status == 503) {
            unavailable.fetch_add(1);
            EXPECT_TRUE(r.headers.count("Retry-After")) << "a 503 says when to come back";
          } else if (r.status != -1) {
            other.fetch_add(1);
          }
          std::this_thread::sleep_for(milliseconds(50));
        }
      }
    });
  }
  auto acknowledgedCount = [&] {
    std::lock_guard lock(mu);
    return acknowledged.size();
  };
  // The load is under way on both instances before the database goes.
  EXPECT_TRUE(Within(seconds(30), [&] { return acknowledgedCount() >= 2u * kThreads; }));
  ASSERT_TRUE(pg.Stop());
  auto ca = Client(dir.path, a.port), cb = Client(dir.path, b.port);
  // While it is away the lists are served from memory, and logins are turned away with a time.
  for (auto* s : {&a, &b}) {
    EXPECT_TRUE(Within(seconds(30), [&] { return Count(s->Log(), "storage: the database is out of reach") > 0; }))
        << s->Log();
  }
  for (auto* c : {ca.get(), cb.get()})
    EXPECT_EQ(PointsOnList(*c).count(-1), 0u) << "the list is served while the database is away";
  auto login = ca->Post("/api/v1/login", LoginBody(kUser, kPassword), "application/json; charset=utf-8");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 503);
  EXPECT_TRUE(login->has_header("Retry-After"));
  // The submitters meet the outage before the database comes back.
  EXPECT_TRUE(Within(seconds(30), [&] { return unavailable.load() > 0; }));
  ASSERT_TRUE(pg.StartAgain());

  // Both instances take scores again without a restart of their own.
  for (auto* c : {ca.get(), cb.get()}) {
    EXPECT_TRUE(Within(seconds(15), [&] { return PostScore(*c, token, ScoreBody(0, 0, 0, "again")) == 201; }));
  }
  // The submitters' own scores flow again, the ones held up by the outage included.
  const auto recovered = acknowledgedCount();
  EXPECT_TRUE(Within(seconds(30), [&] { return acknowledgedCount() >= recovered + kThreads; }));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_GT(unavailable.load(), 0) << "the restart was seen by the submitters";
  EXPECT_EQ(other.load(), 0);
  ASSERT_FALSE(acknowledged.empty());

  // Every acknowledged score is in the database, and both lists are its best, as if nothing had
  // happened.
  storage::PostgresOptions o;
  o.uri = uri;
  o.password = PostgresServer::kPassword;
  auto storage = storage::OpenPostgresStorage(o);
  std::set<long long> stored, best;
  for (const auto& s : storage->TopScores("alpha2", 1'000'000)) stored.insert(s.points);
  for (const auto& s : storage->TopScores("alpha2", 1000)) best.insert(s.points);
  std::size_t missing = 0;
  for (long long p : acknowledged) missing += stored.count(p) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged";
  for (auto* c : {ca.get(), cb.get()}) EXPECT_TRUE(Within(seconds(2), [&] { return PointsOnList(*c) == best; }));
  // One line when the database went and one when it came back, not one per request.
  for (auto* s : {&a, &b}) {
    // The log's own writer puts lines out a moment after they happen: wait for the return.
    Within(seconds(5), [&] { return Count(s->Log(), "storage: the database is reachable again") > 0; });
    std::string log = s->Log(), others;  // the lines that are not about one request
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" /api/v1/") == std::string::npos) others += line + "\n";
    EXPECT_EQ(Count(log, "storage: the database is out of reach"), 1) << others;
    EXPECT_EQ(Count(log, "storage: the database is reachable again"), 1) << others;
  }
}

TEST_F(SharedDatabaseTest, HealthIs503WhileTheDatabaseDoesNotAnswerAndMetricsStayUp) {
  ASSERT_TRUE(a.Start(dir.path, uri, {"--db-password-file", pg.password_file(), "--admin-listen", "127.0.0.1:0"}))
      << a.Log();
  // The admin line follows the "listening" line that Start waited for.
  std::smatch m;
  std::string log;
  ASSERT_TRUE(Within(seconds(10), [&] {
    log = a.Log();
    return std::regex_search(log, m, std::regex(R"(admin on http://127\.0\.0\.1:(\d+) )"));
  })) << log;
  httplib::Client admin("127.0.0.1", std::stoi(m[1]));
  admin.set_read_timeout(10);
  auto status = [&](const char* path) {
    auto r = admin.Get(path);
    return r ? r->status : -1;
  };
  EXPECT_EQ(status("/healthz"), 200);
  ASSERT_TRUE(pg.Stop());
  EXPECT_TRUE(Within(seconds(10), [&] { return status("/healthz") == 503; })) << a.Log();
  EXPECT_EQ(status("/metrics"), 200);
  ASSERT_TRUE(pg.StartAgain());
  EXPECT_TRUE(Within(seconds(20), [&] { return status("/healthz") == 200; })) << a.Log();
}

TEST_F(SharedDatabaseTest, ExportAndImportMoveAListBetweenTheEngines) {
  const std::string& sqlite = db;
  {
    ServerProcess local;
    ASSERT_TRUE(local.Start(dir.path, sqlite)) << local.Log();
    auto c = Client(dir.path, local.port);
    std::string token = Login(*c, kUser, kPassword);
    ASSERT_EQ(PostScore(*c, token, ScoreBody(50, 5, 0, "\xC3\xA9t\xC3\xA9 \\\"q\\\"")), 201);
    ASSERT_EQ(PostScore(*c, token, ScoreBody(20, 2, 0, "two")), 201);
  }
  std::string pw = " --db-password-file " + Quote(pg.password_file());
  std::string file = dir.path + "/scores.jsonl", back = dir.path + "/back.jsonl";
  ASSERT_EQ(Shell("export --db " + Quote(sqlite) + " >" + Quote(file), dir.path).first, 0);
  ASSERT_EQ(Shell("import --db " + Quote(uri) + pw + " <" + Quote(file), dir.path).first, 0);
  ASSERT_EQ(Shell("export --db " + Quote(uri) + pw + " >" + Quote(back), dir.path).first, 0);
  EXPECT_EQ(ReadFile(back), ReadFile(file)) << "the same scores, names and dates, in the same order";
  EXPECT_EQ(Count(ReadFile(file), "\n"), 2);

  // A bad line anywhere: nothing is imported.
  std::ofstream(dir.path + "/bad.jsonl") << ReadFile(file) << "{\"points\":\"many\"}\n";
  auto [rc, err] = Shell("import --db " + Quote(uri) + pw + " <" + Quote(dir.path + "/bad.jsonl"), dir.path);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("line 3"), std::string::npos) << err;
  ASSERT_EQ(Shell("export --db " + Quote(uri) + pw + " >" + Quote(back), dir.path).first, 0);
  EXPECT_EQ(Count(ReadFile(back), "\n"), 2);

  // A password on the command line is refused before anything is opened.
  auto [rc2, err2] = Shell("export --db 'postgresql://quelar:s3cret@127.0.0.1/scores'", dir.path);
  EXPECT_EQ(rc2, 2);
  EXPECT_EQ(err2.find("s3cret"), std::string::npos) << err2;
}

}  // namespace
}  // namespace quelar::server::testing
