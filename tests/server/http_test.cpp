// The real quelar-scored over HTTPS on loopback: the three routes as the game speaks them, a
// table of hostile submissions, rate limits, secrets kept out of logs and the database, and the
// command line.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

using nlohmann::json;

class ScoreServerTest : public ServerDirTest {
 protected:
  // Starts the server on the test's own database and connects a new client to it. A test may call
  // it again after Kill: the database is the same, but the port may differ, so the client is
  // replaced too. It returns void because the ASSERT macros need that.
  void Start(std::vector<std::string> extra = {"--login-limit", "1000", "--submit-limit", "100000"}) {
    ASSERT_TRUE(server.Start(dir.path, db, extra)) << server.Log();
    client = Client(dir.path, server.port);
  }

  // Fetches and parses a version's list, checking for a 200 on the way. With no answer it returns
  // a JSON null, which is not equal to an empty array, so a lost connection cannot pass for an
  // empty list.
  json List(const std::string& version = "alpha2") {
    auto r = client->Get("/api/v1/score/" + version);
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body);
  }

  // Declared before the client, so it is destroyed after it; the directory and database of the
  // base class outlive both.
  ServerProcess server;
  std::unique_ptr<httplib::SSLClient> client;
};

TEST_F(ScoreServerTest, LoginSubmitAndListAsTheGameDoes) {
  // A list of three makes the fourth best score fall off, and the served versions include one that
  // gets no score.
  const std::vector<std::string> args = {"--list-size",    "3",    "--login-limit", "1000",
                                         "--submit-limit", "1000", "--version",     "alpha2",
                                         "--version",      "beta", "--version",     "never-played"};
  Start(args);
  auto empty = client->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  // Compared as raw text: a version without scores answers an empty array, not null or an empty
  // body.
  EXPECT_EQ(empty->body, "[]");

  std::string token = Login(*client, kUser, kPassword);
  ASSERT_EQ(token.size(), 64u) << "the whole body is the token";
  EXPECT_NE(Login(*client, kUser, kPassword), token) << "each login gets fresh randomness";

  auto before = std::chrono::system_clock::now();
  // 61.5 s and 4 hits; then ties and a score that falls off a list of three.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(6190, 4, 61'500'000'000, "ACE")), 201);
  // Ten hits and one second would give up to 200 points, but 100 is accepted too: the points may
  // leave out hits that came after they froze. The next score is the same but for its name, so
  // only the order of arrival can part the two.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(100, 10, 1'000'000'000, "FIRST")), 201);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(100, 10, 1'000'000'000, "SECOND")), 201);
  // 0.99 s gives 99 points, one below the tie, so this score is stored but takes fourth place on a
  // list of three.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(99, 0, 990'000'000, "LOW")), 201);
  // More points than ACE: if the versions shared a list, this score would lead the one for alpha2.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(7000, 0, 70'000'000'000, "BETA", "beta")), 201);

  json list = List();
  ASSERT_TRUE(list.is_array());
  // Fatal, because the lines below index the list.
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
  // The format ends at the seconds; strptime returns the place where it stopped, before the
  // fraction, and a null pointer only if the text does not fit.
  ASSERT_TRUE(strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &tm));
  // timegm reads the fields as UTC. mktime would take them as local time and be hours off on a
  // machine in another zone.
  auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_LT(std::chrono::abs(when - before), std::chrono::seconds(30));
  std::vector<std::string> keys;
  // The default json type sorts its keys, so the order in which the server writes them can be seen
  // only through ordered_json.
  auto ordered = nlohmann::ordered_json::parse(client->Get("/api/v1/score/alpha2")->body);
  for (auto& [k, v] : ordered[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"points", "hit", "time", "name", "version", "date"}));

  EXPECT_EQ(List("beta").size(), 1u);
  // A served version nobody has played is an empty list with 200, while a version that is not
  // served gets 404.
  EXPECT_EQ(List("never-played"), json::array());

  // The list and the tokens come back after a restart: both live in the database.
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
  // The same arguments and the same database, in a new process. The comparison that follows covers
  // the dates too, so they must be read back as stored and not set anew.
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
  // The first four bodies are well formed but name no valid account and password, so they get 401,
  // whether the name is known or not. An empty password is still a string and belongs with them.
  // The other four lack a string for one of the two members, or are not JSON, and get 400.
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
    // The bound of 80 bytes would still let 64 through, the length of a token, so that length is
    // ruled out by itself.
    EXPECT_NE(r->body.size(), 64u);
  }
}

TEST_F(ScoreServerTest, HostileSubmissionsGetTheir4xxAndStoreNothing) {
  Start();
  std::string token = Login(*client, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  std::string forged = token;
  // Swaps the first digit for another hex digit: length and alphabet stay those of a real token,
  // and only its value is unknown to the server.
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  // Sent with the bad tokens, so that the token alone can be the reason for the refusal.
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
      {"points as a string", token, R"({"points":"6190","hit":4,"time":61500000000,"name":"A","version":"alpha2"})",
       400},
      {"points as a float", token, R"({"points":6190.5,"hit":4,"time":61500000000,"name":"A","version":"alpha2"})",
       400},
      {"negative hit", token, R"({"points":0,"hit":-1,"time":100000000,"name":"A","version":"alpha2"})", 400},
      {"negative time", token, R"({"points":0,"hit":0,"time":-10000000,"name":"A","version":"alpha2"})", 400},
      {"name as a number", token, R"({"points":10,"hit":1,"time":0,"name":7,"version":"alpha2"})", 400},
      {"version missing", token, R"({"points":10,"hit":1,"time":0,"name":"A"})", 400},
      {"version with SQL", token, ScoreBody(10, 1, 0, "A", "alpha2'; DROP TABLE scores;--"), 400},
      {"points off by two", token, ScoreBody(6192, 4, 61'500'000'000, "ACE"), 400},
      {"a million hits in 3 s", token, ScoreBody(10'000'300, 1'000'000, 3'000'000'000, "ACE"), 400},
      {"a run of 292 years", token, ScoreBody(920'000'000'000, 0, 9'200'000'000'000'000'000, "ACE"), 400},
      {"name of 65 bytes", token, ScoreBody(10, 1, 0, std::string(65, 'N')), 400},
      {"newline in name", token, ScoreBody(10, 1, 0, "A\\nB"), 400},
      {"escape sequence in name", token, ScoreBody(10, 1, 0, "\\u001b[31mRED"), 400},
      {"NUL in name", token, ScoreBody(10, 1, 0, "A\\u0000"), 400},
      {"raw tab in name", token, ScoreBody(10, 1, 0, "A\tB"), 400},
      {"C1 control in name", token, ScoreBody(10, 1, 0, "A\xC2\x9B"), 400},
      {"right-to-left override in name", token, ScoreBody(10, 1, 0, "evil\xE2\x80\xAEgnp.exe"), 400},
      {"isolate in name", token, ScoreBody(10, 1, 0, "\\u2067A"), 400},
      {"right-to-left mark in name", token, ScoreBody(10, 1, 0, "A\xE2\x80\x8F"), 400},
      {"zero-width space in name", token,
       ScoreBody(10, 1, 0,
                 "A\xE2\x80\x8B"
                 "B"),
       400},
      {"zero-width joiner in name", token, ScoreBody(10, 1, 0, "A\\u200dB"), 400},
      {"byte order mark in name", token,
       ScoreBody(10, 1, 0,
                 "\xEF\xBB\xBF"
                 "A"),
       400},
      {"non-character U+FFFF in name", token, ScoreBody(10, 1, 0, "A\xEF\xBF\xBF"), 400},
      {"non-character U+FDD0 in name", token, ScoreBody(10, 1, 0, "A\xEF\xB7\x90"), 400},
      {"non-character U+10FFFF in name", token, ScoreBody(10, 1, 0, "\xF4\x8F\xBF\xBF"), 400},
      {"Hangul filler as a blank name", token, ScoreBody(10, 1, 0, "\xE3\x85\xA4"), 400},
      {"hidden tag characters in name", token, ScoreBody(10, 1, 0, "A\\udb40\\udc41"), 400},
      {"spaces for a name", token, ScoreBody(10, 1, 0, "   "), 400},
      {"invalid UTF-8 in name", token, ScoreBody(10, 1, 0, "A\xC3"), 400},
      {"overlong UTF-8 in name", token, ScoreBody(10, 1, 0, "\xC0\xAF"), 400},
      {"lone surrogate in name", token, ScoreBody(10, 1, 0, "\\udc00"), 400},
      {"version nobody serves", token, ScoreBody(10, 1, 0, "A", "alpha3"), 404},
      // Past the old bound of a score, which now leaves room for a replay: the name is refused.
      {"a name of 5000 bytes", token, ScoreBody(10, 1, 0, std::string(5000, 'N')), 400},
      {"missing token", "", valid, 401},
      {"forged token", forged, valid, 401},
      {"token of another shape", token + "00", valid, 401},
      {"SQL in token", "' OR 1=1 --", valid, 401},
  };
  // Runs every row on the same connection object and with the same account, so one refusal must
  // not spoil the answer to the next.
  for (const auto& c : cases) {
    Answer a = Submit(*client, c.token, c.body);
    EXPECT_EQ(a.status, c.status) << c.what;
    // The game shows a refusal's reason on its score screen: one short line of plain ASCII.
    std::string reason = a.body.substr(0, a.body.find('\n'));
    // Printable ASCII from space to tilde, 1 to 55 characters, so an empty reason fails as well.
    // Without a line break in the body the whole body is taken as the reason.
    EXPECT_TRUE(std::regex_match(reason, std::regex("[ -~]{1,55}"))) << c.what << ": " << a.body;
  }
  // Fifteen hex digits, sixteen characters ending in one that is not hex, and a single letter.
  // Token and score are good, so the key alone is refused.
  for (const char* key : {"0123456789abcde", "0123456789abcdeg", "x"}) {
    EXPECT_EQ(Submit(*client, token, valid, {{"Idempotency-Key", key}}).status, 400) << key;
  }
  // A login has a smaller bound than a score: 5000 bytes are too many here, while the score above
  // with a name of 5000 bytes was read and refused for its name.
  auto big = client->Post("/api/v1/login", LoginBody(kUser, std::string(5000, 'p')), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // A body announced as huge is refused at once, not read to its end; a chunked one is refused.
  auto start = std::chrono::steady_clock::now();
  // Announces almost 100 MB but sends only the short valid score. A server that waited for the
  // rest would sit until some timeout, so an answer within 3 s shows that the header alone
  // decided.
  httplib::Request huge;
  huge.method = "POST";
  huge.path = "/api/v1/score";
  huge.headers = {{"Token", token}, {"Content-Length", "99999999"}};
  huge.body = valid;
  auto h = client->send(huge);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 413);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // A content provider without a length makes the client send the body in chunks. Token and score
  // are valid, so only the missing Content-Length can be the reason to refuse.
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
  if (chunked) {
    EXPECT_EQ(chunked->status, 411);
  }
  // Must come before the good score below, or the list would no longer be empty.
  EXPECT_EQ(List(), json::array()) << "nothing was stored";

  // Once every bad case is out, the client still works and the 64-byte name is fine.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, std::string(64, 'N'))), 201);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(ScoreServerTest, RunsTheGameCanMakeAreStoredWithinTheOperatorsLongestRun) {
  // Sets the longest run to 60 s, so the scores of 59 s pass and the one of 61.5 s does not.
  Start({"--login-limit", "1000", "--submit-limit", "100000", "--max-run", "60"});
  std::string token = Login(*client, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  // Points froze at game over with 2 hits; 2 more bullets in flight hit afterwards.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(5920, 4, 59'000'000'000, "LATE")), 201);
  // 59 s give 5900 points and each hit 10 more. All 4 hits make 5940; the score before it counted
  // only 2 of its 4 and has 5920. Both are accepted, and the later one ranks first for its points.
  EXPECT_EQ(PostScore(*client, token, ScoreBody(5940, 4, 59'000'000'000, "ALL")), 201);
  // The points fit the time and hits (6150 + 40), so the length of the run is the only thing
  // wrong.
  Answer longer = Submit(*client, token, ScoreBody(6190, 4, 61'500'000'000, "LONG"));
  EXPECT_EQ(longer.status, 400);
  EXPECT_EQ(longer.body, "time is longer than a run can last\n");
  // 100 points for the second and 700 for 70 hits add up, which leaves the number of hits in so
  // short a run as the reason.
  Answer hits = Submit(*client, token, ScoreBody(100 + 700, 70, 1'000'000'000, "FAST"));
  EXPECT_EQ(hits.status, 400);
  EXPECT_EQ(hits.body, "more hits than the run had ticks\n");
  json list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "ALL");
  EXPECT_EQ(list[1]["name"], "LATE");
}

TEST_F(ScoreServerTest, NamesComeBackByteForByteAndSurviveARestart) {
  Start();
  std::string token = Login(*client, kUser, kPassword);
  // Quotes, statement separators, comment markers and backslashes are a name like any other; the
  // game writes stray bytes of a cut name as U+FFFD; accents, spaces and emoji are kept as sent.
  const std::vector<std::string> names = {"O'Neil",
                                          "\"quoted\"",
                                          "Robert'); DROP TABLE scores;--",
                                          "back\\slash \\\"",
                                          "a;b /* c */ -- d",
                                          "\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD",
                                          "Zo\xC3\xAB",
                                          "A B",
                                          "\xF0\x9F\x9A\x80!",
                                          ""};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Hits fall from 10 to 1 along the names, and time and points with them: the first is 10 hits
    // in 1 s for 100 points, the last 1 hit in 0.1 s for 10. The list is sorted by points, so
    // entry i must be name i. The points cover the time alone, the least such a run can have.
    long long hit = static_cast<long long>(names.size() - i);
    std::string body =
        json{{"points", 10 * hit}, {"hit", hit}, {"time", hit * 100'000'000}, {"name", names[i]}, {"version", "alpha2"}}
            .dump();
    // The body is built by the JSON library, which escapes quotes and backslashes, so the server
    // gets exactly the bytes of the name. The last one is empty, which is allowed although a name
    // of spaces is not.
    EXPECT_EQ(PostScore(*client, token, body), 201) << names[i];
  }
  auto raw = client->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(raw);
  json list = json::parse(raw->body);
  ASSERT_EQ(list.size(), 10u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(list[i]["name"].get<std::string>(), names[i]);
  EXPECT_NE(raw->body.find(R"("name":"O'Neil")"), std::string::npos) << "only JSON's own escapes: " << raw->body;
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
  Start();
  // Compares whole entries, so names, order and dates must all survive.
  EXPECT_EQ(List(), list) << "the table is intact after a restart";
}

TEST_F(ScoreServerTest, OnlyTheServedVersionsHaveAList) {
  Start({"--version", "alpha2", "--version", "beta", "--login-limit", "1000"});
  std::string token = Login(*client, kUser, kPassword);
  EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, "B", "beta")), 201);
  EXPECT_EQ(List("beta").size(), 1u);
  EXPECT_EQ(List("alpha2"), json::array());
  // Near misses of served names: alpha22 begins with alpha2 and beta.1 with beta, so a match by
  // prefix would let them through. Reading and submitting must agree on the 404.
  for (const char* version : {"alpha1", "alpha22", "beta.1", "x"}) {
    auto r = client->Get(std::string("/api/v1/score/") + version);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << version;
    EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, "A", version)), 404) << version;
  }
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
  // Nothing was kept for them: served later, they are empty.
  Start({"--version", "alpha1", "--version", "x"});
  // These versions were refused with 404 above. Serving them now shows whether a refused score was
  // stored all the same.
  EXPECT_EQ(List("alpha1"), json::array());
  EXPECT_EQ(List("x"), json::array());
}

TEST_F(ScoreServerTest, SubmissionsAreLimitedPerAccountWhateverTheToken) {
  // A budget of two per account. One score through each token spends it, so a count per token
  // would still let the third through.
  Start({"--login-limit", "1000", "--submit-limit", "2"});
  std::string a = Login(*client, kUser, kPassword);
  std::string b = Login(*client, kUser, kPassword);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(PostScore(*client, a, ScoreBody(10, 1, 0, "A")), 201);
  EXPECT_EQ(PostScore(*client, b, ScoreBody(20, 2, 0, "B")), 201);
  Answer third = Submit(*client, a, ScoreBody(30, 3, 0, "A"));
  EXPECT_EQ(third.status, 429);
  EXPECT_TRUE(third.headers.count("Retry-After"));
  std::string c = Login(*client, kUser, kPassword);
  EXPECT_EQ(PostScore(*client, c, ScoreBody(40, 4, 0, "C")), 429) << "a new login buys no new budget";
  // The two refused scores, worth 30 and 40 points, would lead the list if they had been kept.
  EXPECT_EQ(List().size(), 2u);
}

TEST_F(ScoreServerTest, ANewLoginDropsTheOldestOfEightTokens) {
  // Both login limits are raised so that nine logins in a row succeed.
  Start({"--login-limit", "1000", "--login-name-limit", "1000"});
  std::vector<std::string> tokens;
  for (int i = 0; i < 9; ++i) tokens.push_back(Login(*client, kUser, kPassword));
  // A refused login would give no token of 64 characters, and the 401 expected next would then
  // prove nothing.
  for (const auto& t : tokens) ASSERT_EQ(t.size(), 64u);
  // Eight tokens are kept per account: the ninth login pushed out the first, while those at 1 to 8
  // still work.
  EXPECT_EQ(PostScore(*client, tokens[0], ScoreBody(10, 1, 0, "OLD")), 401) << "the oldest was dropped";
  for (int i = 1; i < 9; ++i) EXPECT_EQ(PostScore(*client, tokens[i], ScoreBody(10, 1, 0, "A")), 201) << i;
}

TEST_F(ScoreServerTest, LoginsAreLimitedPerAddressAndPerName) {
  // Five logins per address and two wrong ones per name. The good login takes one from the address
  // and none from the name; the two guesses bring them to 3 and 2.
  Start({"--login-limit", "5", "--login-name-limit", "2"});
  EXPECT_FALSE(Login(*client, kUser, kPassword).empty());
  for (int i = 0; i < 2; ++i) {
    auto w = client->Post("/api/v1/login", LoginBody(kUser, "guess"), "application/json; charset=utf-8");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 401) << "the correct password spent nothing of the name's budget of 2";
  }
  // The right password is refused too, because the name's budget is checked whatever the password.
  // The attempt still counts for the address, its fourth.
  auto w = client->Post("/api/v1/login", LoginBody(kUser, kPassword), "application/json; charset=utf-8");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 429) << "guesses count against the name from this address, known or not";
  EXPECT_TRUE(w->has_header("Retry-After"));
  // The fifth attempt from this address, the last one it has; the name after it is also new, yet
  // gets 429.
  w = client->Post("/api/v1/login", LoginBody("someone-else", "guess"), "application/json; charset=utf-8");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 401) << "another name has its own budget";
  w = client->Post("/api/v1/login", LoginBody("a-third-name", "guess"), "application/json; charset=utf-8");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 429) << "but the address's budget of 5 is spent";
}

TEST_F(ScoreServerTest, AClientBehindATrustedProxyIsTheAddressItForwards) {
  // Tries a login with the given X-Forwarded-For and returns the status, or -1 without an answer.
  // The name and password are wrong on purpose, so 401 means the limit let the attempt through and
  // 429 that it did not.
  auto login_from = [&](const char* forwarded) {
    httplib::Headers h;
    if (forwarded) h.emplace("X-Forwarded-For", forwarded);
    auto r = client->Post("/api/v1/login", h, LoginBody("nobody", "guess"), "application/json");
    return r ? r->status : -1;
  };
  Start({"--login-limit", "1", "--login-name-limit", "1000", "--trusted-proxy", "127.0.0.0/8"});
  EXPECT_EQ(login_from("203.0.113.5"), 401);
  EXPECT_EQ(login_from("203.0.113.5"), 429);
  // The entry on the right is the one the proxy added. If the left one were taken, this would be a
  // new address and get 401.
  EXPECT_EQ(login_from("198.51.100.9, 203.0.113.5"), 429) << "what the client wrote left of the proxy is not believed";
  EXPECT_EQ(login_from("203.0.113.6"), 401);
  EXPECT_EQ(login_from("2001:db8:1:2::1"), 401);
  // Both addresses begin with 2001:db8:1:2, the first 64 bits, and differ only after them.
  EXPECT_EQ(login_from("2001:db8:1:2:ffff::7"), 429) << "one IPv6 /64 is one client";
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();

  // Both attempts now count for the loopback address, so the second is refused although its header
  // names someone else.
  Start({"--login-limit", "1", "--login-name-limit", "1000"});
  EXPECT_EQ(login_from("203.0.113.5"), 401);
  EXPECT_EQ(login_from("203.0.113.6"), 429) << "without --trusted-proxy the header is ignored";
}

TEST_F(ScoreServerTest, ARepeatedIdempotencyKeyStoresOnce) {
  Start();
  // Added straight to the database while the server runs; the login two lines below works without
  // a restart.
  ASSERT_EQ(AddUser(db, "player0002", kPassword), 0);
  std::string token = Login(*client, kUser, kPassword);
  std::string other = Login(*client, "player0002", kPassword);
  const httplib::Headers key = {{"Idempotency-Key", "00112233445566778899AABBCCDDEEFF"}};
  Answer first = Submit(*client, token, ScoreBody(6190, 4, 61'500'000'000, "ACE"), key);
  // The repeat gets the status and body of the first, so a client that lost the answer can send
  // again without storing the score twice.
  Answer again = Submit(*client, token, ScoreBody(6190, 4, 61'500'000'000, "ACE"), key);
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(again.status, first.status);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(Submit(*client, token, ScoreBody(10, 1, 0, "OTHER"), key).status, 422)
      << "the same key for another score is refused, not answered as stored";
  EXPECT_EQ(Submit(*client, other, ScoreBody(6190, 4, 61'500'000'000, "ACE"), key).status, 201)
      << "keys are per account";
  // The same account and score under another key is a new submission.
  EXPECT_EQ(Submit(*client, token, ScoreBody(6190, 4, 61'500'000'000, "ACE"),
                   {{"Idempotency-Key", "00112233445566778899aabbccddeeff00"}})
                .status,
            201);
  // One score for the first key, one from the other account and one for the second key; the repeat
  // and the 422 added nothing.
  EXPECT_EQ(List().size(), 3u);

  // The keys live in the database.
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
  Start();
  // A new process answers the old key as before and the list stays at three, so a key is
  // remembered beyond the life of the server that took it.
  EXPECT_EQ(Submit(*client, token, ScoreBody(6190, 4, 61'500'000'000, "ACE"), key).status, 201);
  EXPECT_EQ(List().size(), 3u);
}

TEST_F(ScoreServerTest, NoPasswordOrTokenInTheLogOrTheDatabase) {
  Start();
  std::string token = Login(*client, kUser, kPassword);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(PostScore(*client, token, ScoreBody(10, 1, 0, "A")), 201);
  // The wrong password contains the right one, so the search below also finds a failed attempt
  // written to the log.
  client->Post("/api/v1/login", LoginBody(kUser, kPassword + "x"), "application/json; charset=utf-8");
  client->Get("/api/v1/score/alpha2");
  // %0A decodes to a line break. If the path were logged decoded, "forged line" would start a line
  // of its own, which the last search of the log looks for.
  client->Get("/api/v1/no/such/route%0Aforged line");
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();

  std::string log = server.Log();
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  // One line per request: method, path, status, duration.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/v1/login 200 \d+\.\d{3}ms)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/v1/score 201 \d+\.\d{3}ms)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(GET /api/v1/score/alpha2 200 )"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/v1/login 401 )"))) << log;
  EXPECT_FALSE(std::regex_search(log, std::regex("(^|\n)forged"))) << "a request cannot start a log line:\n" << log;

  std::string stored;
  // SQLite may hold recent writes in the -wal file before they reach the main one, so all three
  // are searched.
  for (const char* suffix : {"", "-wal", "-shm"}) stored += ReadFile(db + suffix);
  // Nothing can be found in an empty string, so without this check the two searches below could
  // pass on files that were not read.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(kPassword), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos) << "the password is kept as an Argon2id string";
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  // 077 masks the permissions of group and others; none of them may be set.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the database is private to its owner";
}

TEST_F(ScoreServerTest, UnknownRoutesAndMethodsAreRefused) {
  Start();
  // A list needs a version in its path, so without one there is no such route.
  auto r = client->Get("/api/v1/score");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = client->Get("/api/v1/login");
  ASSERT_TRUE(r);
  // The path exists for POST only, and another method gets the same 404 as an unknown path.
  EXPECT_EQ(r->status, 404);
  r = client->Get("/api/v1/score/alpha2%27%3B");
  ASSERT_TRUE(r);
  // The escapes decode to a quote and a semicolon, which no version may hold. The path does match
  // the list route, hence 400 and not 404.
  EXPECT_EQ(r->status, 400);
}

TEST(CommandLine, BadArgumentsExitWithStatus2AndAClearMessage) {
  TempDir dir;
  std::string db = Quote(dir.path + "/x.db");
  struct Case {
    std::string args;
    std::string says;
  };
  // Each row pairs a command line with a piece of the message it must print. The lines go through
  // a shell, so the path and values with spaces are quoted.
  const Case cases[] = {
      {"", "a command is needed"},
      {"launch", "unknown command"},
      {"serve --bogus", "unknown option --bogus"},
      {"serve --listen nowhere", "--listen needs HOST:PORT"},
      {"serve --listen 127.0.0.1:70000", "--listen needs a whole number"},
      {"serve --list-size 0", "--list-size needs a whole number from 1"},
      {"serve --list-size ten", "--list-size needs a whole number"},
      {"serve --db", "--db needs a value"},
      {"serve --version", "--version needs a value"},
      {"serve --version 'alpha 2'", "--version needs 1 to 32 letters"},
      {"serve --trusted-proxy 10.0.0.0/33", "--trusted-proxy needs an address"},
      {"serve --trusted-proxy proxy.example", "--trusted-proxy needs an address"},
      {"serve --max-body-bytes 100", "--max-body-bytes needs a whole number from 512"},
      {"serve --request-timeout 0", "--request-timeout needs a whole number from 1"},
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
  // The add-user rows name this file, so their arguments must be checked before the database is
  // opened, which would create it.
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.db")) << "no bad command touched the database";
}

TEST(CommandLine, AddUserRefusesADuplicateUnlessReplacing) {
  TempDir dir;
  std::string db = dir.path + "/u.db";
  EXPECT_EQ(AddUser(db, "player0001", "first-password"), 0);
  // Status 1 is for a command that was understood but could not be done; bad arguments give 2.
  EXPECT_EQ(AddUser(db, "player0001", "second-password"), 1);
  EXPECT_EQ(AddUser(db, "player0001", "second-password", "--replace"), 0);
}

// Exit status and standard error of the binary run with `args` and `input` on standard input.
std::pair<int, std::string> RunWithInput(const std::string& args, const std::string& input, const std::string& dir) {
  // The temporary stream is closed at the end of this statement, so the input is complete on disk
  // before the shell opens it.
  std::ofstream(dir + "/run.in", std::ios::binary) << input;
  std::string err = dir + "/run.err";
  // Standard output goes to run.out in the same directory, where a caller can read it until the
  // next run overwrites it.
  int rc = std::system(
      (Quote(Bin()) + " " + args + " <" + Quote(dir + "/run.in") + " >" + Quote(dir + "/run.out") + " 2>" + Quote(err))
          .c_str());
  // system returns a wait status, not an exit code; -1 stands for a run that did not exit
  // normally.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(err)};
}

TEST(CommandLine, AddUserNeedsAPasswordOfTenCharacters) {
  TempDir dir;
  std::string db = Quote(dir.path + "/u.db");
  struct Case {
    std::string password;
    int status;
  };
  // Characters count, not bytes: five é take 10 bytes and are too few, ten take 20 and pass. The
  // line break sent after the password does not count either, or the nine digits would pass.
  const Case cases[] = {
      {"123456789", 2},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2},  // 5 characters in 10 bytes
      {"1234567890", 0},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0},
  };
  for (const auto& c : cases) {
    // The two good passwords are for the same name, so without --replace the second would fail as
    // a duplicate.
    auto [status, err] = RunWithInput("add-user --replace --db " + db + " player0001", c.password + "\n", dir.path);
    EXPECT_EQ(status, c.status) << c.password << "\n" << err;
    if (c.status == 2) {
      EXPECT_NE(err.find("the password needs at least 10 characters"), std::string::npos) << err;
    }
  }
}

TEST(CommandLine, ImportChecksEveryLineStrictlyBeforeStoringAny) {
  TempDir dir;
  std::string db = Quote(dir.path + "/i.db");
  // Builds one line of an export from raw JSON text. The numbers are strings so that a case can
  // put in 4.9, true or a value no integer type holds; `more` replaces the date member or adds to
  // it.
  auto line = [](const std::string& points, const std::string& hit, const std::string& time,
                 const std::string& more = R"("date_us":1700000000000000)", const std::string& name = R"("ACE")") {
    return R"({"points":)" + points + R"(,"hit":)" + hit + R"(,"time":)" + time + R"(,"name":)" + name +
           R"(,"version":"alpha2",)" + more + R"(,"account":"player0001"})" + "\n";
  };
  const std::string good = line("6190", "4", "61500000000");
  auto padded = [&](std::size_t pad) {
    return line("6190", "4", "61500000000", R"("date_us":1700000000000000,"pad":")" + std::string(pad, 'x') + "\"");
  };
  // padded(0).size() - 1 is the length of the line without its break and without padding, so the
  // pad fills it to exactly 4096 bytes. The case "a byte past 4 KiB" uses the same sum with 4097.
  std::string longest = padded(4096 - (padded(0).size() - 1));
  struct Case {
    const char* what;
    std::string line;
    const char* says;
  };
  // The numbers past int64 and uint64 are 2^63 and 2^64, the first values that do not fit. 6190.0
  // is refused although its value is whole, so the form of the number counts. The line of 5 000
  // bytes has no date_us but is refused for its length, so length is checked before the members.
  const Case cases[] = {
      {"a fraction", line("6190", "4.9", "61500000000"), "whole numbers"},
      {"a whole fraction", line("6190.0", "4", "61500000000"), "whole numbers"},
      {"a boolean", line("6190", "true", "61500000000"), "whole numbers"},
      {"past int64", line("6190", "4", "9223372036854775808"), "whole numbers"},
      {"past uint64", line("6190", "4", "18446744073709551616"), "whole numbers"},
      {"negative", line("-1", "0", "0"), "whole numbers"},
      {"a number as a string", line("6190", "\"4\"", "61500000000"), "whole numbers"},
      {"a date as a fraction", line("6190", "4", "61500000000", R"("date_us":1.5)"), "whole numbers"},
      {"no date", line("6190", "4", "61500000000", R"("when":1)"), "date_us is missing"},
      {"a name as a number", line("6190", "4", "61500000000", R"("date_us":1)", "7"), "name must be a string"},
      {"a name of spaces", line("6190", "4", "61500000000", R"("date_us":1)", R"("   ")"), "name is only spaces"},
      {"a million hits in 3 s", line("10000300", "1000000", "3000000000"), "more hits than the run had ticks"},
      {"a run of 292 years", line("920000000000", "0", "9200000000000000000"), "longer than a run can last"},
      {"points off by two", line("6192", "4", "61500000000"), "points do not match"},
      {"a line of 5 000 bytes", line("6190", "4", "61500000000", R"("pad":")" + std::string(4900, 'x') + "\""),
       "longer than 4 KiB"},
      {"a byte past 4 KiB", padded(4097 - (padded(0).size() - 1)), "longer than 4 KiB"},
      {"no line break in 5 MB", std::string(5'000'000, ' '), "longer than 4 KiB"},
  };
  for (const auto& c : cases) {
    auto [status, err] = RunWithInput("import --db " + db, good + c.line, dir.path);
    EXPECT_EQ(status, 1) << c.what << "\n" << err;
    EXPECT_NE(err.find("line 2: "), std::string::npos) << c.what << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << "\n" << err;
  }
  auto [none, err] = RunWithInput("export --db " + db, "", dir.path);
  EXPECT_EQ(none, 0) << err;
  // Read before the next run, which writes to the same file.
  EXPECT_EQ(ReadFile(dir.path + "/run.out"), "") << "no bad file stored anything";

  // A line of 4 096 bytes is still a line; a run whose hits grew after game over is a score.
  ASSERT_EQ(longest.size(), 4097u) << "4 096 bytes and the line break";
  // The middle line has 6150 points for 61.5 s and none for its 4 hits, which all came after the
  // points froze. The first and last lines hold the same score but for the extra "pad" member.
  auto [ok, err2] = RunWithInput("import --db " + db, good + line("6150", "4", "61500000000") + longest, dir.path);
  EXPECT_EQ(ok, 0) << err2;
  RunWithInput("export --db " + db, "", dir.path);
  std::string exported = ReadFile(dir.path + "/run.out");
  // Three lines come out for three put in, so equal scores are not merged and an unknown member
  // does not stop a line.
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3) << exported;
}

TEST(CommandLine, ServeWithAMissingCertificateFailsWithStatus1) {
  TempDir dir;
  // The arguments are well formed and the failure comes from the files they name, so the status is
  // 1 and not the 2 of a usage error.
  auto [status, err] = RunBin("serve --listen 127.0.0.1:0 --db " + Quote(dir.path + "/s.db") + " --cert " +
                                  Quote(dir.path + "/none.pem") + " --key " + Quote(dir.path + "/none.key"),
                              dir.path);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("cannot load the certificate"), std::string::npos) << err;
}

}  // namespace
}  // namespace quelar::server::testing
