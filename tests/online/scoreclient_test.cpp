/*
 * Checks the score client on two levels: its JSON and header rules as plain functions, then its
 * login, list and submission requests against a scripted server whose certificate comes from a
 * test PKI. The requests go where SetScoreServerSettings last pointed them and share one token,
 * which loginUpdate fills and post sends. A test that needs answers registers its handlers, starts
 * the server, hands its address to the settings and only then calls the client. Handlers mostly
 * capture the test's locals by reference, so the test can change the next answer and read what was
 * sent.
 */
#include "scene/scoreclient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "component/damage.h"
#include "support/online_support.h"

namespace quelar::scene {
namespace {

using testsupport::ScriptedServer;

TEST(ScoreJSON, WritesCompactRecordsWithKeysInOrder) {
  score s;
  s.Points = 1264;
  s.Hit = 3;
  s.Duration = 12345000000;
  s.Name = "Zo\xC3\xAB";
  s.Version = "alpha2";
  EXPECT_EQ(EncodeScore(s),
            "{\"points\":1264,\"hit\":3,\"time\":12345000000,\"name\":\"Zo\xC3\xAB\","
            "\"version\":\"alpha2\",\"date\":\"0001-01-01T00:00:00Z\"}");
  EXPECT_EQ(EncodeLoginRequest({"player0001", "p\"w\\d"}),
            "{\"Username\":\"player0001\",\"Password\":\"p\\\"w\\\\d\"}");
}

TEST(ScoreJSON, WritesEachInvalidByteOfANameAsReplacementCharacter) {
  score s;
  // 0xC3 opens a two-byte sequence that never ends. The encoder must write EF BF BD (U+FFFD) in
  // its place, so the JSON stays valid UTF-8 and the rest of the name survives.
  s.Name = std::string("ab\xC3", 3);  // a name whose last character lost its second byte
  std::string json = EncodeScore(s);
  EXPECT_NE(json.find("\"name\":\"ab\xEF\xBF\xBD\""), std::string::npos) << json;
}

// One body and what decoding makes of it: ok means no error, present means the optional holds a
// list. The size is compared only when there is a list.
struct DecodeCase {
  const char* body;
  bool ok;
  bool present;
  size_t size;
};

// "null" succeeds without a list, while "[]" succeeds with an empty one. Keys match in any case
// and unknown ones are skipped, but one bad entry fails the whole list. Numbers must be whole and
// fit: 18446744073709551616 is 2^64, one more than a uint64_t holds, and even 1.0 is refused as a
// time.
TEST(ScoreJSON, DecodesTheListByItsRules) {
  const DecodeCase cases[] = {
      {"null", true, false, 0},
      {"[]", true, true, 0},
      {R"([{"points":5,"hit":1,"time":100,"name":"a","version":"alpha2","date":"2026-01-02T03:04:05Z"}])",
       true, true, 1},
      {R"([{"Points":7,"NAME":"b"}])", true, true, 1},
      {R"([{"points":1,"extra":{"nested":[1,2]}}])", true, true, 1},
      {R"([{"points":1,"date":null}])", true, true, 1},
      {R"([{"points":1,"date":"2026-01-02T03:04:05.123+01:00"}])", true, true, 1},
      {R"([{"points":1}, {"points":2}])", true, true, 2},
      {R"([{"points":1,"date":5}])", false, false, 0},
      {R"([{"points":1,"date":"yesterday"}])", false, false, 0},
      {R"([{"points":-1}])", false, false, 0},
      {R"([{"points":1.5}])", false, false, 0},
      {R"([{"points":"7"}])", false, false, 0},
      {R"([{"points":18446744073709551616}])", false, false, 0},
      {R"([{"time":1.0}])", false, false, 0},
      {R"([{"name":5}])", false, false, 0},
      {R"([{"points":1},{"points":"x"}])", false, false, 0},
      {R"([3])", false, false, 0},
      {R"({"points":1})", false, false, 0},
      {"<html>oops</html>", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    auto r = DecodeScores(c.body);
    EXPECT_EQ(!r.err, c.ok) << c.body;
    EXPECT_EQ(r.value.has_value(), c.present) << c.body;
    if (r.value) EXPECT_EQ(r.value->size(), c.size) << c.body;
  }
  // Mixed-case keys must land in their fields; the missing version stays empty and a null date
  // becomes the zero date.
  auto r = DecodeScores(R"([{"Points":7,"NAME":"b","Hit":2,"time":9,"date":null}])");
  ASSERT_TRUE(r.value && r.value->size() == 1);
  const score& s = r.value->front();
  EXPECT_EQ(s.Points, 7u);
  EXPECT_EQ(s.Hit, 2u);
  EXPECT_EQ(s.Duration, 9);
  EXPECT_EQ(s.Name, "b");
  EXPECT_EQ(s.Version, "");
  EXPECT_EQ(s.Date, "0001-01-01T00:00:00Z");
}

TEST(ScoreJSON, HeaderValuesRefuseLineBreaksAndControlBytes) {
  EXPECT_TRUE(IsValidHeaderValue("abcDEF0123-_.~+/="));
  EXPECT_FALSE(IsValidHeaderValue("token\n"));
  EXPECT_FALSE(IsValidHeaderValue("tok\r\nX-Evil: 1"));
  // The explicit length keeps the zero byte in the string; without it the value would end after
  // "a" and be valid.
  EXPECT_FALSE(IsValidHeaderValue(std::string("a\0b", 3)));
  EXPECT_FALSE(IsValidHeaderValue("caf\xC3\xA9"));
}

// Gives each test a fresh server and an empty token, while the PKI is made once and shared by the
// suite.
class ScoreClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki = new testsupport::TestPKI(testsupport::MakeTestPKI()); }
  void SetUp() override {
    // The token outlives a test, and loginUpdate sends nothing while one is held, so a leftover
    // would hide the login under test.
    token.clear();
    server = std::make_unique<ScriptedServer>(*pki);
  }
  // Call this after registering the handlers; the address is read once the server has started.
  void Connect() {
    server->Start();
    SetScoreServerSettings({server->BaseURL(), "player0001", "secret-password", pki->caCert});
  }
  static testsupport::TestPKI* pki;
  std::unique_ptr<ScriptedServer> server;
};
testsupport::TestPKI* ScoreClientTest::pki = nullptr;

TEST_F(ScoreClientTest, LogsInOnceAndKeepsTheToken) {
  std::string seenBody, seenType;
  server->OnPost("/login", [&](const httplib::Request& q, httplib::Response& r) {
    seenBody = q.body;
    seenType = q.get_header_value("Content-Type");
    r.set_content("tok-123", "text/plain");
  });
  Connect();
  ASSERT_FALSE(loginUpdate());
  EXPECT_EQ(token, "tok-123");
  EXPECT_EQ(seenBody, R"({"Username":"player0001","Password":"secret-password"})");
  EXPECT_EQ(seenType, "application/json; charset=utf-8");
  int before = server->Requests();
  ASSERT_FALSE(loginUpdate());
  EXPECT_EQ(server->Requests(), before);
}

TEST_F(ScoreClientTest, ALoginRefusedOrEmptyLeavesNoToken) {
  int calls = 0;
  server->OnPost("/login", [&](const httplib::Request&, httplib::Response& r) {
    calls++;
    if (calls == 1) {
      r.status = 401;
      r.set_content("wrong username or password", "text/plain");
    } else {
      r.set_content("", "text/plain");
    }
  });
  Connect();
  Error err = loginUpdate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Cannot communicate with the score server :(");
  EXPECT_EQ(token, "");
  // Since no token was kept, the next call asks again: one refusal and two empty answers make
  // three requests.
  EXPECT_FALSE(loginUpdate());  // an empty body is no failure, but no token either
  EXPECT_EQ(token, "");
  EXPECT_FALSE(loginUpdate());
  EXPECT_EQ(calls, 3);
}

TEST_F(ScoreClientTest, HostileListAnswersAreRefusedWithinTheirTimeOut) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    bool ok;
    bool present;
  };
  // The handler reads this index to choose its answer, so the loop below steers the server by
  // counting it up.
  int which = 0;
  // The oversized body is well-formed JSON, 2 MiB of spaces between brackets, so only its length
  // can get it refused.
  std::vector<Case> cases = {
      {"null", [](httplib::Response& r) { r.set_content("null", "application/json"); }, true, false},
      {"empty", [](httplib::Response& r) { r.set_content("[]", "application/json"); }, true, true},
      {"not json", [](httplib::Response& r) { r.set_content("<h1>hi</h1>", "text/html"); }, false, false},
      {"500", [](httplib::Response& r) { r.status = 500; r.set_content("boom", "text/plain"); }, false, false},
      {"oversized",
       [](httplib::Response& r) { r.set_content("[" + std::string(2 << 20, ' ') + "]", "application/json"); },
       false, false},
      {"slow",
       [](httplib::Response& r) {
         // Answers 1500 ms after the time-out, while the check below allows 1000 ms, so a client
         // that waited for the answer would miss the limit by at least 500 ms.
         std::this_thread::sleep_for(std::chrono::milliseconds(kListTimeoutMs + 1500));
         r.set_content("[]", "application/json");
       },
       false, false},
  };
  server->OnGet("/score/alpha2",
                [&](const httplib::Request&, httplib::Response& r) { cases[which].answer(r); });
  Connect();
  for (which = 0; which < static_cast<int>(cases.size()); which++) {
    auto start = std::chrono::steady_clock::now();
    auto r = getScores();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(!r.err, cases[which].ok) << cases[which].name;
    EXPECT_EQ(r.value.has_value(), cases[which].present) << cases[which].name;
    EXPECT_LT(took, std::chrono::milliseconds(kListTimeoutMs + 1000)) << cases[which].name;
  }
}

TEST_F(ScoreClientTest, SubmitsTheScoreWithItsTokenAndReportsRefusals) {
  std::string seenToken, seenType, seenBody;
  // Starts as true so that the check for false also proves that the handler ran.
  bool hadType = true;
  int status = 201;
  server->OnPost("/score", [&](const httplib::Request& q, httplib::Response& r) {
    seenToken = q.get_header_value("Token");
    hadType = q.has_header("Content-Type");
    seenBody = q.body;
    r.status = status;
  });
  Connect();
  token = "tok-123";
  component::Score final;
  final.Points = 1264;
  final.Hit = 3;
  final.Duration = 12345000000;
  ASSERT_FALSE(post(final, "Ann"));
  EXPECT_EQ(seenToken, "tok-123");
  EXPECT_FALSE(hadType);
  EXPECT_EQ(seenBody,
            R"({"points":1264,"hit":3,"time":12345000000,"name":"Ann","version":"alpha2","date":"0001-01-01T00:00:00Z"})");

  status = 500;
  EXPECT_TRUE(post(final, "Ann")) << "a score the server did not store was reported as stored";

  status = 201;
  int before = server->Requests();
  // The line break would start a second header. The server would answer 201 again, so a failure
  // here can come only from the token, and the unchanged request count shows that nothing went
  // out.
  token = "tok-123\r\nX-Injected: yes";
  EXPECT_TRUE(post(final, "Ann"));
  EXPECT_EQ(server->Requests(), before) << "a broken token must fail before anything is sent";
}

TEST_F(ScoreClientTest, RefusesAServerItsCADoesNotVouchFor) {
  server->OnPost("/login", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("tok", "text/plain");
  });
  server->Start();
  // Connect is bypassed because it would hand over the test CA's certificate. The handler would
  // grant a token, so the login can fail only before that answer is accepted.
  SetScoreServerSettings({server->BaseURL(), "player0001", "pw", ""});
  EXPECT_TRUE(loginUpdate());
  EXPECT_EQ(token, "");
}

TEST_F(ScoreClientTest, ServerDownIsAFailureNotAHang) {
  SetScoreServerSettings({"https://127.0.0.1:9/api/v1", "player0001", "pw", pki->caCert});
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loginUpdate());
  EXPECT_TRUE(getScores().err);
  // One limit covers both calls, the login and the list together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
}

}  // namespace
}  // namespace quelar::scene
