// The real quelar-scored's answers for caches and for its operator: the list's ETag and 304,
// no-store on every refusal, and the plain-HTTP admin listener with /healthz and /metrics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <regex>

#include "server/server_fixture.h"
#include "support/wait_for.h"

namespace quelar::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The admin listener's port from the server's log, once it says so within `wait`; 0 otherwise.
// The line follows the "listening" line that Start waits for, through the log's own writer, so it
// may not be there yet when Start returns.
int AdminPort(const ServerProcess& server, Clock::duration wait = std::chrono::seconds(10)) {
  static const std::regex kAdmin(R"(admin on http://127\.0\.0\.1:(\d+) )");
  int port = 0;
  testsupport::WaitFor(
      [&] {
        // The match holds iterators into the searched text, so the log is kept in a named string
        // that lives until stoi has read the group.
        std::smatch m;
        std::string log = server.Log();
        if (std::regex_search(log, m, kAdmin)) port = std::stoi(m[1]);
        return port != 0;
      },
      wait, std::chrono::milliseconds(10));
  // What WaitFor returns is not needed: port stays 0 unless the line was found, and a listener
  // cannot be bound to port 0.
  return port;
}

// "name{labels} value" lines of a Prometheus answer, by everything before the value.
std::map<std::string, double> Samples(const std::string& text) {
  // The key keeps the labels exactly as printed, so a lookup must give them in the same order and
  // quoting. If a name and label set came twice, the later value would win.
  std::map<std::string, double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The split is at the last space, since a label's value may hold spaces of its own. A value
    // that is no number makes stod throw, which fails the test.
    auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

class CacheAndAdminTest : public ServerDirTest {
 protected:
  // Limits high enough that the logins and submissions of a test do not run into a 429 it did not
  // ask for.
  const std::vector<std::string> kArgs = {"--login-limit", "1000", "--submit-limit", "1000"};
};

TEST_F(CacheAndAdminTest, TheListsETagIsItsContentsOnEveryInstanceAndAMatchIs304) {
  ServerProcess a, b;
  ASSERT_TRUE(a.Start(dir.path, db, kArgs)) << a.Log();
  auto ca = Client(dir.path, a.port);
  std::string token = Login(*ca, kUser, kPassword);
  ASSERT_EQ(PostScore(*ca, token, ScoreBody(6190, 4, 61'500'000'000, "ACE")), 201);
  // The second instance starts after the score was posted to the first, so it can know the score
  // only from the database they share.
  ASSERT_TRUE(b.Start(dir.path, db, kArgs)) << b.Log();
  auto cb = Client(dir.path, b.port);

  auto first = ca->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  std::string tag = first->get_header_value("ETag");
  // The quotes inside the raw string belong to the pattern: the tag is 34 characters, 32 hex
  // digits between double quotes, with no W/ in front.
  EXPECT_TRUE(std::regex_match(tag, std::regex(R"("[0-9a-f]{32}")"))) << tag;
  EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=1");
  auto other = cb->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, first->body);
  EXPECT_EQ(other->get_header_value("ETag"), tag) << "another instance, the same list, the same tag";

  struct Case {
    std::string if_none_match;
    int status;
  };
  // A match may be weak, stand anywhere in a list, or be "*". The last row cuts the final hex
  // digit, keeping the opening quote and 31 digits before a new closing quote, so a tag that
  // shares only a prefix must not match.
  const Case cases[] = {
      {tag, 304}, {"W/" + tag, 304}, {"\"0123\", " + tag, 304},
      {"*", 304}, {"\"0123\"", 200}, {tag.substr(0, tag.size() - 2) + "\"", 200},
  };
  for (const auto& c : cases) {
    auto r = ca->Get("/api/v1/score/alpha2", {{"If-None-Match", c.if_none_match}});
    ASSERT_TRUE(r) << c.if_none_match;
    EXPECT_EQ(r->status, c.status) << c.if_none_match;
    // A 304 repeats the tag and the lifetime of the 200 it stands for, so a cache can refresh its
    // stored copy; only the body is left out.
    EXPECT_EQ(r->get_header_value("ETag"), tag) << c.if_none_match;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=1") << c.if_none_match;
    EXPECT_EQ(r->body, c.status == 304 ? "" : first->body) << c.if_none_match;
  }

  // A new score makes a new list and a new tag; the old one no longer matches.
  ASSERT_EQ(PostScore(*ca, token, ScoreBody(7000, 0, 70'000'000'000, "BEST")), 201);
  // The client keeps no cache of its own, so max-age=1 does not hold this request back, and the
  // server must show the new score at once.
  auto changed = ca->Get("/api/v1/score/alpha2", {{"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), tag);
}

TEST_F(CacheAndAdminTest, EveryRefusalSaysNoStore) {
  ServerProcess server;
  // The login below spends the whole budget of one, which is what makes the last row of the table
  // a 429.
  ASSERT_TRUE(server.Start(dir.path, db, {"--login-limit", "1"})) << server.Log();
  auto c = Client(dir.path, server.port);
  std::string token = Login(*c, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* what;
    std::string method, path, body;
    httplib::Headers headers;
    int status;
  };
  // Each row is stopped at a different point. The cheated run has a valid token and points that
  // add up (1,000,000 hits at 10 each plus 300 for 3 s), so it gets as far as the check of hits
  // against time. The large login body comes when the login budget is already spent and still gets
  // 413, so size is judged before the limit. The large header goes to a list that would otherwise
  // answer with a tag and a public lifetime.
  const Case cases[] = {
      {"unknown route", "GET", "/nowhere", "", {}, 404},
      {"unknown version", "GET", "/api/v1/score/alpha9", "", {}, 404},
      {"bad version", "GET", "/api/v1/score/a%20b", "", {}, 400},
      {"no token", "POST", "/api/v1/score", ScoreBody(10, 1, 0, "A"), {}, 401},
      {"cheated run",
       "POST",
       "/api/v1/score",
       ScoreBody(10'000'300, 1'000'000, 3'000'000'000, "A"),
       {{"Token", token}},
       400},
      {"body too large", "POST", "/api/v1/login", std::string(5000, ' '), {}, 413},
      {"header too large", "GET", "/api/v1/score/alpha2", "", {{"X-Big", std::string(9000, 'x')}}, 431},
      {"too many logins", "POST", "/api/v1/login", LoginBody(kUser, kPassword), {}, 429},
  };
  for (const auto& k : cases) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = k.headers;
    req.body = k.body;
    auto r = c->send(req);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << k.what;
    EXPECT_EQ(r->get_header_value("ETag"), "") << k.what;
  }
}

TEST_F(CacheAndAdminTest, TheAdminListenerIsOffUnlessAskedThenCountsEveryRequest) {
  {
    // The block ends this server before the next one opens the same database.
    ServerProcess plain;
    ASSERT_TRUE(plain.Start(dir.path, db)) << plain.Log();
    // That a line is missing can only be shown by waiting out the full time, so the wait is one
    // second here and not the default ten.
    EXPECT_EQ(AdminPort(plain, std::chrono::seconds(1)), 0) << plain.Log();
  }
  std::vector<std::string> args = kArgs;
  // Port 0 lets the system choose a free port, which is why the test has to read it from the log.
  args.insert(args.end(), {"--admin-listen", "127.0.0.1:0"});
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, db, args)) << server.Log();
  int port = AdminPort(server);
  ASSERT_GT(port, 0) << server.Log();
  httplib::Client admin("127.0.0.1", port);
  admin.set_read_timeout(10);

  auto health = admin.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");

  auto c = Client(dir.path, server.port);
  std::string token = Login(*c, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  // From here the requests are the ones counted below: one login, one stored score, one refused
  // because 6192 is two points off, one unknown route and three lists.
  EXPECT_EQ(PostScore(*c, token, ScoreBody(6190, 4, 61'500'000'000, "ACE")), 201);
  EXPECT_EQ(PostScore(*c, token, ScoreBody(6192, 4, 61'500'000'000, "ACE")), 400);
  c = Client(dir.path, server.port);
  ASSERT_TRUE(c->Get("/nowhere"));
  c = Client(dir.path, server.port);
  c->set_keep_alive(true);  // open while the metrics are read
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->Get("/api/v1/score/alpha2"));

  auto metrics = admin.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  auto s = Samples(metrics->body);
  // Indexing the map gives 0 for a sample that is not there, so an expected count above 0 also
  // proves that the line exists.
  EXPECT_EQ(s[R"(quelar_requests_total{route="login",status="200"})"], 1);
  EXPECT_EQ(s[R"(quelar_requests_total{route="submit",status="201"})"], 1);
  EXPECT_EQ(s[R"(quelar_requests_total{route="submit",status="400"})"], 1);
  EXPECT_EQ(s[R"(quelar_requests_total{route="other",status="404"})"], 1);
  EXPECT_EQ(s[R"(quelar_requests_total{route="list",status="200"})"], 3);
  // Asked with count, since indexing would insert the key and read 0: a status that did not occur
  // has no line at all.
  EXPECT_EQ(s.count(R"(quelar_requests_total{route="list",status="404"})"), 0u);
  EXPECT_EQ(s[R"(quelar_request_duration_seconds_count{route="list"})"], 3);
  EXPECT_EQ(s[R"(quelar_request_duration_seconds_bucket{route="list",le="+Inf"})"], 3);
  // The duration carries no status label, so the 201 and the 400 are counted together.
  EXPECT_EQ(s[R"(quelar_request_duration_seconds_count{route="submit"})"], 2);
  // Buckets are cumulative: never fewer under a larger bound.
  double last = 0;
  // With a single login each bucket is 0 or 1, such as 0, 0, 1, 1 up to +Inf. A bucket missing
  // after one that counted would read as 0 and fail.
  for (const char* le : {"0.0005", "0.001", "0.005", "0.01", "0.025", "0.1", "0.25", "1", "2.5", "10", "+Inf"}) {
    double v = s[std::string(R"(quelar_request_duration_seconds_bucket{route="login",le=")") + le + "\"}"];
    EXPECT_GE(v, last) << le;
    last = v;
  }
  EXPECT_EQ(last, 1);
  EXPECT_GE(s["quelar_open_connections"], 1);
  EXPECT_EQ(s["quelar_password_checks_queued"], 0);
  EXPECT_EQ(s["quelar_log_lines_dropped_total"], 0);
  // The sum is a measured time with no fixed value, so only its presence is checked.
  EXPECT_TRUE(s.count("quelar_request_duration_seconds_sum{route=\"list\"}"));

  // Only GET, a small header block, and a deadline for a client that says nothing.
  auto post = admin.Post("/metrics", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  auto big = admin.Get("/metrics", {{"X-Big", std::string(5000, 'x')}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 431);
  auto nowhere = admin.Get("/api/v1/score/alpha2");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->status, 404) << "the players' routes are not on the admin listener";

  // A plain socket, because the HTTP client would send a request as soon as it connected.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Bounds the recv below: if the server kept the connection open, recv would return -1 after 10 s
  // and not hang the test.
  timeval wait{10, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  auto start = Clock::now();
  char byte;
  // 0 means the peer closed the connection; a byte of an answer would give 1 and the timeout -1.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed, not left open";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(7));
  ::close(silent);
}

TEST(CommandLine, AdminListenNeedsAnAddress) {
  TempDir dir;
  // A host name, a port alone and a port above 65535: each must be refused as a usage error that
  // names the option.
  for (const char* bad : {"--admin-listen localhost:9100", "--admin-listen 9100", "--admin-listen 127.0.0.1:99999"}) {
    auto [status, err] = RunBin(std::string("serve ") + bad, dir.path);
    EXPECT_EQ(status, 2) << bad << "\n" << err;
    EXPECT_NE(err.find("--admin-listen needs"), std::string::npos) << bad << "\n" << err;
  }
}

}  // namespace
}  // namespace quelar::server::testing
