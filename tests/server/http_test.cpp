// The real quelar-scored over HTTPS on loopback: the three routes as the game speaks them, a
// table of hostile submissions, rate limits, secrets kept out of logs and the database, and the
// command line.
#include <nlohmann/json.hpp>

#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

using nlohmann::json;

class ScoreServerTest : public ServerDirTest {
 protected:
  void Start(std::vector<std::string> extra = {"--login-limit", "1000", "--submit-limit", "100000"}) {
    ASSERT_TRUE(server.Start(dir.path, db, extra)) << server.Log();
    client = Client(dir.path, server.port);
  }

  json List(const std::string& version = "alpha2") {
    auto r = client->Get("/api/v1/score/" + version);
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body);
  }

  ServerProcess server;
  std::unique_ptr<httplib::SSLClient> client;
};

TEST_F(ScoreServerTest, LoginSubmitAndListAsTheGameDoes) {
  const std::vector<std::string> args = {"--list-size", "3", "--login-limit", "1000", "--submit-limit", "1000"};
  Start(args);
  auto empty = client->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "[]");

  std::string token = Login(*client, kUser, kPassword);
  ASSERT_EQ(token.size(), 64u) << "the whole body is the token";
  EXPECT_NE(Login(*client, kUser, kPassword), token) << "each login gets fresh randomness";

  auto before = std::chrono::system_clock::now();
  // 61.5 s and 4 hits; then ties and a score that falls off a list of three.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(6190, 4, 61'500'000'000, "ACE")), 201);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(100, 10, 0, "FIRST")), 201);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(100, 10, 0, "SECOND")), 201);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(99, 0, 990'000'000, "LOW")), 201);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(7000, 0, 70'000'000'000, "BETA", "beta")), 201);

  json list = List();
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "ACE");
  EXPECT_EQ(list[0]["points"], 6190);
  EXPECT_EQ(list[0]["hit"], 4);
  EXPECT_EQ(list[0]["time"], 61'500'000'000LL);
  EXPECT_EQ(list[0]["version"], "alpha2");
  EXPECT_EQ(list[1]["name"], "FIRST");
  EXPECT_EQ(list[2]["name"], "SECOND");
  // The server sets the date: RFC 3339 in UTC, close to now, never the client's year 1.
  std::string date = list[0]["date"];
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"))) << date;
  std::tm tm{};
  ASSERT_TRUE(strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &tm));
  auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_LT(std::chrono::abs(when - before), std::chrono::seconds(30));
  std::vector<std::string> keys;
  auto ordered = nlohmann::ordered_json::parse(client->Get("/api/v1/score/alpha2")->body);
  for (auto& [k, v] : ordered[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"points", "hit", "time", "name", "version", "date"}));

  EXPECT_EQ(List("beta").size(), 1u);
  EXPECT_EQ(List("never-played"), json::array());

  // The list and the tokens come back after a restart: both live in the database.
  EXPECT_EQ(server.Kill(SIGTERM), 0);
  Start(args);
  EXPECT_EQ(List(), list);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, "AGAIN")), 201) << "a token outlives a restart";
}

TEST_F(ScoreServerTest, WrongCredentialsAndMalformedLoginsAreRefused) {
  Start();
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {LoginBody(kUser, "wrong"), 401},
      {LoginBody("nobody", kPassword), 401},
      {LoginBody("' OR '1'='1", "' OR '1'='1"), 401},
      {LoginBody(kUser, ""), 401},
      {R"({"Username":"player0001"})", 400},
      {R"({"Username":"player0001","Password":5})", 400},
      {"Username=player0001", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    auto r = client->Post("/api/v1/login", c.body, "application/json; charset=utf-8");
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_LT(r->body.size(), 80u) << "a short text, never anything that looks like a token";
    EXPECT_NE(r->body.size(), 64u);
  }
}

TEST_F(ScoreServerTest, HostileSubmissionsGetTheir4xxAndStoreNothing) {
  Start();
  std::string token = Login(*client, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  std::string forged = token;
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  const std::string valid = ScoreBody(6190, 4, 61'500'000'000, "ACE");
  struct Case {
    const char* what;
    std::string token;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"malformed JSON", token, R"({"points":6190,"hit":4,)", 400},
      {"not an object", token, "[1,2,3]", 400},
      {"JSON null", token, "null", 400},
      {"points as a string", token, R"({"points":"6190","hit":4,"time":61500000000,"name":"A","version":"alpha2"})", 400},
      {"points as a float", token, R"({"points":6190.5,"hit":4,"time":61500000000,"name":"A","version":"alpha2"})", 400},
      {"negative hit", token, R"({"points":0,"hit":-1,"time":100000000,"name":"A","version":"alpha2"})", 400},
      {"negative time", token, R"({"points":0,"hit":0,"time":-10000000,"name":"A","version":"alpha2"})", 400},
      {"name as a number", token, R"({"points":10,"hit":1,"time":0,"name":7,"version":"alpha2"})", 400},
      {"version missing", token, R"({"points":10,"hit":1,"time":0,"name":"A"})", 400},
      {"version with SQL", token, ScoreBody(10, 1, 0, "A", "alpha2'; DROP TABLE scores;--"), 400},
      {"points off by two", token, ScoreBody(6192, 4, 61'500'000'000, "ACE"), 400},
      {"name of 65 bytes", token, ScoreBody(10, 1, 0, std::string(65, 'N')), 400},
      {"newline in name", token, ScoreBody(10, 1, 0, "A\\nB"), 400},
      {"escape sequence in name", token, ScoreBody(10, 1, 0, "\\u001b[31mRED"), 400},
      {"NUL in name", token, ScoreBody(10, 1, 0, "A\\u0000"), 400},
      {"raw tab in name", token, ScoreBody(10, 1, 0, "A\tB"), 400},
      {"SQL metacharacters in name", token, ScoreBody(10, 1, 0, "Robert'); DROP TABLE scores;--"), 400},
      {"SQL comment in name", token, ScoreBody(10, 1, 0, "A/*B"), 400},
      {"quote in name", token, ScoreBody(10, 1, 0, "\\\"quoted\\\""), 400},
      {"invalid UTF-8 in name", token, ScoreBody(10, 1, 0, "A\xC3"), 400},
      {"overlong UTF-8 in name", token, ScoreBody(10, 1, 0, "\xC0\xAF"), 400},
      {"lone surrogate in name", token, ScoreBody(10, 1, 0, "\\udc00"), 400},
      {"oversized body", token, ScoreBody(10, 1, 0, std::string(5000, 'N')), 413},
      {"missing token", "", valid, 401},
      {"forged token", forged, valid, 401},
      {"token of another shape", token + "00", valid, 401},
      {"SQL in token", "' OR 1=1 --", valid, 401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PostScore(*client, c.token, c.body), c.status) << c.what;
  }
  auto big = client->Post("/api/v1/login", LoginBody(kUser, std::string(5000, 'p')), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // A body announced as huge is refused at once, not read to its end; a chunked one is refused.
  auto start = std::chrono::steady_clock::now();
  httplib::Request huge;
  huge.method = "POST";
  huge.path = "/api/v1/score";
  huge.headers = {{"Token", token}, {"Content-Length", "99999999"}};
  huge.body = valid;
  auto h = client->send(huge);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 413);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  auto chunked = client->Post(
      "/api/v1/score", {{"Token", token}},
      [&](std::size_t offset, httplib::DataSink& sink) {
        sink.write(valid.data(), valid.size());
        sink.done();
        return true;
      },
      "application/json");
  // The answer comes before the body is read, so the client may see the connection end while it
  // still writes; either way the chunked body is not taken.
  if (chunked) EXPECT_EQ(chunked->status, 411);
  EXPECT_EQ(List(), json::array()) << "nothing was stored";

  // Once every bad case is out, the same connection still works and the 64-byte name is fine.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, std::string(64, 'N'))), 201);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(ScoreServerTest, UnicodeNamesComeBackVerbatimAndSurviveARestart) {
  Start();
  std::string token = Login(*client, kUser, kPassword);
  // The game writes stray bytes of a cut name as U+FFFD; accents and spaces are kept as sent.
  const std::string names[] = {"\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD", "Zo\xC3\xAB", "A B", "ok!?"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PostScore(*client, token, ScoreBody(40 - 10 * i, 4 - i, 0, names[i])), 201);
  json list = List();
  ASSERT_EQ(list.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i]["name"], names[i]);
  EXPECT_EQ(server.Kill(SIGTERM), 0);
  Start();
  EXPECT_EQ(List(), list) << "the table is intact after a restart";
}

TEST_F(ScoreServerTest, RateLimitsPerTokenAndPerAddress) {
  Start({"--login-limit", "3", "--submit-limit", "2"});
  std::string a = Login(*client, kUser, kPassword);
  std::string b = Login(*client, kUser, kPassword);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(PostScore(*client, a, ScoreBody(10, 1, 0, "A")), 201);
  EXPECT_EQ(PostScore(*client, a, ScoreBody(20, 2, 0, "A")), 201);
  EXPECT_EQ(PostScore(*client, a, ScoreBody(30, 3, 0, "A")), 429);
  EXPECT_EQ(PostScore(*client, b, ScoreBody(40, 4, 0, "B")), 201) << "another token has its own budget";
  EXPECT_EQ(List().size(), 3u);

  EXPECT_FALSE(Login(*client, kUser, kPassword).empty());
  auto r = client->Post("/api/v1/login", LoginBody(kUser, kPassword), "application/json; charset=utf-8");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  EXPECT_TRUE(r->has_header("Retry-After"));
  auto w = client->Post("/api/v1/login", LoginBody(kUser, "guess"), "application/json; charset=utf-8");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 429) << "guesses count against the same budget";
}

TEST_F(ScoreServerTest, NoPasswordOrTokenInTheLogOrTheDatabase) {
  Start();
  std::string token = Login(*client, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, "A")), 201);
  client->Post("/api/v1/login", LoginBody(kUser, kPassword + "x"), "application/json; charset=utf-8");
  client->Get("/api/v1/score/alpha2");
  client->Get("/api/v1/no/such/route%0Aforged line");
  EXPECT_EQ(server.Kill(SIGTERM), 0);

  std::string log = server.Log();
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  // One line per request: method, path, status, duration.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/v1/login 200 \d+\.\d{3}ms)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/v1/score 201 \d+\.\d{3}ms)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(GET /api/v1/score/alpha2 200 )"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/v1/login 401 )"))) << log;
  EXPECT_EQ(log.find("forged line\n"), std::string::npos) << "a request cannot start a log line";
  EXPECT_NE(log.find("\\x0aforged line"), std::string::npos) << log;

  std::string stored;
  for (const char* suffix : {"", "-wal", "-shm"}) stored += ReadFile(db + suffix);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(kPassword), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos) << "the password is kept as an Argon2id string";
  struct stat st{};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the database is private to its owner";
}

TEST_F(ScoreServerTest, UnknownRoutesAndMethodsAreRefused) {
  Start();
  auto r = client->Get("/api/v1/score");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = client->Get("/api/v1/login");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = client->Get("/api/v1/score/alpha2%27%3B");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST(CommandLine, BadArgumentsExitWithStatus2AndAClearMessage) {
  TempDir dir;
  std::string db = Quote(dir.path + "/x.db");
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"", "a command is needed"},
      {"launch", "unknown command"},
      {"serve --bogus", "unknown option --bogus"},
      {"serve --listen nowhere", "--listen needs HOST:PORT"},
      {"serve --listen 127.0.0.1:70000", "--listen needs a whole number"},
      {"serve --list-size 0", "--list-size needs a whole number from 1"},
      {"serve --list-size ten", "--list-size needs a whole number"},
      {"serve --db", "--db needs a value"},
      {"add-user --db " + db, "exactly one NAME"},
      {"add-user --db " + db + " a b", "exactly one NAME"},
      {"add-user --db " + db + " 'bad name'", "NAME must be"},
      {"add-user --db " + db + " --password secret player", "unknown option --password"},
      {"add-user --db " + db + " player", "no password"},
  };
  for (const auto& c : cases) {
    auto [status, err] = RunBin(c.args, dir.path);
    EXPECT_EQ(status, 2) << c.args << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
  }
  auto [status, out] = RunBin("serve --help", dir.path);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.db")) << "no bad command touched the database";
}

TEST(CommandLine, AddUserRefusesADuplicateUnlessReplacing) {
  TempDir dir;
  std::string db = dir.path + "/u.db";
  EXPECT_EQ(AddUser(db, "player0001", "first"), 0);
  EXPECT_EQ(AddUser(db, "player0001", "second"), 1);
  EXPECT_EQ(AddUser(db, "player0001", "second", "--replace"), 0);
}

TEST(CommandLine, ServeWithAMissingCertificateFailsWithStatus1) {
  TempDir dir;
  auto [status, err] = RunBin("serve --listen 127.0.0.1:0 --db " + Quote(dir.path + "/s.db") + " --cert " +
                                  Quote(dir.path + "/none.pem") + " --key " + Quote(dir.path + "/none.key"),
                              dir.path);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("cannot load the certificate"), std::string::npos) << err;
}

}  // namespace
}  // namespace quelar::server::testing
