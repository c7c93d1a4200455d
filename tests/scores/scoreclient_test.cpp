/*
 * Holds the score client to its text formats, its words for the player, its retry schedule and its
 * HTTPS calls. The ScoreJSON, ScoreWords and ScoreBackoff tests call plain functions and the
 * Backoff class directly, with time passed in by hand. The ScoreClientTest tests talk to a
 * ScriptedServer started by the fixture: a test registers its handlers, calls Connect() to start
 * the server and fill the settings, then makes blocking client calls. The handlers capture the
 * test's locals by reference, so a test picks the next answer by writing them before a call and
 * reads what was sent after it returns.
 */
#include "scores/scoreboard.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/damage.h"
#include "support/online_support.h"

namespace quelar::scores {
namespace {

using testsupport::ScriptedServer;
using json = nlohmann::json;

TEST(ScoreJSON, WritesCompactRecordsWithKeysInOrder) {
  score s;
  s.Points = 1264;
  s.Hit = 3;
  s.Duration = 12345000000;
  s.Name = "Zo\xC3\xAB";
  s.Version = "alpha2";
  // A date that was never set is written as year one, not left out, while Verified and Id do not
  // appear in the record at all.
  EXPECT_EQ(EncodeScore(s),
            "{\"points\":1264,\"hit\":3,\"time\":12345000000,\"name\":\"Zo\xC3\xAB\","
            "\"version\":\"alpha2\",\"date\":\"0001-01-01T00:00:00Z\"}");
  // The quote and the backslash in the password each gain one backslash, so p"w\d travels as
  // p\"w\\d.
  EXPECT_EQ(EncodeLoginRequest({"player0001", "p\"w\\d"}),
            "{\"Username\":\"player0001\",\"Password\":\"p\\\"w\\\\d\"}");
}

TEST(ScoreJSON, WritesEachInvalidByteOfANameAsReplacementCharacter) {
  score s;
  s.Name = std::string("ab\xC3", 3);  // a name whose last character lost its second byte
  std::string json = EncodeScore(s);
  // EF BF BD is U+FFFD in UTF-8: the lone C3 becomes these three bytes, so the three-byte name is
  // written as five bytes and the record stays valid UTF-8.
  EXPECT_NE(json.find("\"name\":\"ab\xEF\xBF\xBD\""), std::string::npos) << json;
}

// `ok` means no error and `present` means a list came back. They are separate because a body of
// null is a good answer without a list, while [] is a good answer with an empty one. `size` is
// compared only when there is a list.
struct DecodeCase {
  const char* body;
  bool ok;
  bool present;
  size_t size;
};

TEST(ScoreJSON, DecodesTheListByItsRules) {
  // Keys match in any letter case, unknown keys are skipped and a null date counts as missing.
  // Numbers must be integers within their field's range: 18446744073709551616 is 2^64, one too
  // many for points, and 9223372036854775808 is 2^63, one too many for a signed id. Even 1.0 is
  // refused as a time. One bad entry refuses the whole list, as in the row where a good first
  // entry is followed by points of "x".
  const DecodeCase cases[] = {
      {"null", true, false, 0},
      {"[]", true, true, 0},
      {R"([{"points":5,"hit":1,"time":100,"name":"a","version":"alpha2","date":"2026-01-02T03:04:05Z"}])", true, true,
       1},
      {R"([{"Points":7,"NAME":"b"}])", true, true, 1},
      {R"([{"points":1,"extra":{"nested":[1,2]}}])", true, true, 1},
      {R"([{"points":1,"date":null}])", true, true, 1},
      {R"([{"points":1,"date":"2026-01-02T03:04:05.123+01:00"}])", true, true, 1},
      {R"([{"points":1}, {"points":2}])", true, true, 2},
      {R"([{"points":1,"verified":true,"id":42}])", true, true, 1},
      {R"([{"points":1,"verified":"yes","id":42}])", false, false, 0},
      {R"([{"points":1,"verified":true,"id":-42}])", false, false, 0},
      {R"([{"points":1,"verified":true,"id":9223372036854775808}])", false, false, 0},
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
    // Each refused body expects no list either, so entries decoded before the bad one must not
    // leak out beside the error.
    EXPECT_EQ(r.value.has_value(), c.present) << c.body;
    if (r.value) {
      EXPECT_EQ(r.value->size(), c.size) << c.body;
    }
  }
  // Mixes key cases and leaves out the version, so the checks below cover both the matching of
  // keys and the values that missing fields keep.
  auto r = DecodeScores(R"([{"Points":7,"NAME":"b","Hit":2,"time":9,"date":null}])");
  ASSERT_TRUE(r.value && r.value->size() == 1);
  const score& s = r.value->front();
  EXPECT_EQ(s.Points, 7u);
  EXPECT_EQ(s.Hit, 2u);
  EXPECT_EQ(s.Duration, 9);
  EXPECT_EQ(s.Name, "b");
  EXPECT_EQ(s.Version, "");
  // A null date reads back as the same year-one text that EncodeScore writes for an unset one.
  EXPECT_EQ(s.Date, "0001-01-01T00:00:00Z");
  EXPECT_FALSE(s.Verified);
  EXPECT_EQ(s.Id, 0);
  auto proven = DecodeScores(R"([{"points":7,"date":null,"verified":true,"id":42}])");
  ASSERT_TRUE(proven.value && proven.value->size() == 1);
  EXPECT_TRUE(proven.value->front().Verified);
  EXPECT_EQ(proven.value->front().Id, 42);
}

TEST(ScoreJSON, Base64IsTheStandardOneWithPadding) {
  // The lengths 0 to 6 cover each remainder by three: one byte left over gives two padding signs,
  // two give one, none gives none. The last row needs its explicit length because it contains a
  // zero byte, and its result has the '/' that the URL-safe alphabet would replace.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64(std::vector<uint8_t>(plain.begin(), plain.end())), coded) << coded;
  }
}

// The date has a proper shape, a fraction of digits closed by Z like the short fraction accepted
// above, so its length is what must get it refused.
TEST(ScoreJSON, ADateOfHalfAMillionCharactersIsRefusedUnmatched) {
  // The regex engine recurses once per character: text this long must never reach it.
  std::string body = R"([{"points":1,"date":"2026-01-02T03:04:05.)" + std::string(500000, '1') + R"(Z"}])";
  auto r = DecodeScores(body);
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(r.value.has_value());
}

// A line break inside a value would end the header line and let the rest pass as another header,
// so it is refused at the end of the text as well as in the middle. The zero byte needs the
// explicit length 3, or the string would stop at "a".
TEST(ScoreJSON, HeaderValuesRefuseLineBreaksAndControlBytes) {
  EXPECT_TRUE(IsValidHeaderValue("abcDEF0123-_.~+/="));
  EXPECT_FALSE(IsValidHeaderValue("token\n"));
  EXPECT_FALSE(IsValidHeaderValue("tok\r\nX-Evil: 1"));
  EXPECT_FALSE(IsValidHeaderValue(std::string("a\0b", 3)));
  EXPECT_FALSE(IsValidHeaderValue("caf\xC3\xA9"));
}

TEST(ScoreWords, ARefusalShowsPrintableWordsAndNeverASecret) {
  struct Case {
    std::string body;
    std::string shown;
  };
  // Runs of white space shrink to one space and are trimmed at both ends. Other unprintable bytes
  // are dropped without a gap: the two bytes of the accented letter and the escape byte vanish,
  // but the printable "[31m" after it stays. Long text is cut at kMaxReasonLength. A body that
  // contains a secret is dropped whole, not masked.
  const Case cases[] = {
      {"name too long\n", "name too long"},
      {"  name:\tcontains\r\n a control byte ", "name: contains a control byte"},
      {"caf\xC3\xA9 \x1b[31mred", "caf [31mred"},
      {std::string(300, 'x'), std::string(kMaxReasonLength, 'x')},
      {"bad name, your password is hunter2-secret", ""},
      {"token tok-123 is not yours", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowableReason(c.body, {"hunter2-secret", "tok-123", ""}), c.shown) << c.body;
  }
  // Every failure reads as something a player understands, and fits the screen's width.
  for (auto f :
       {ScoreFailure::Unreachable, ScoreFailure::LoginRefused, ScoreFailure::TokenExpired, ScoreFailure::NameRefused,
        ScoreFailure::Busy, ScoreFailure::ServerFailed, ScoreFailure::LocalFailed}) {
    // Uses the longest reason ShowableReason lets through, so the width check sees the worst case
    // of a text that quotes it.
    std::string text = ErrorText(Outcome{f, 0, std::string(kMaxReasonLength, 'x')});
    EXPECT_FALSE(text.empty());
    // At 20 units a character, a width of 1100 leaves room for 55 characters, prefix and reason
    // together.
    EXPECT_LE(text.size() * 20, 1100u) << text;
  }
  EXPECT_EQ(ErrorText(Outcome{}), "");
  EXPECT_EQ(ErrorText(Outcome{ScoreFailure::Unreachable, 0, {}}), kServerErrorText);
  EXPECT_EQ(ErrorText(Outcome{ScoreFailure::NameRefused, 0, "name too long"}), "Name refused: name too long");
}

TEST(ScoreWords, IdempotencyKeysAre128RandomBitsInHex) {
  std::string a = NewIdempotencyKey(), b = NewIdempotencyKey();
  // Each hex digit carries 4 bits, so 128 bits take 32 digits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(ScoreBackoff, WaitsOneTwoFourUpToSixtySecondsAndHonoursRetryAfter) {
  const platform::Nanos s = 1'000'000'000;
  Backoff b;
  // The clock is only a number handed in, so the minutes of waiting below pass without any sleep.
  // Before a first failure, an attempt is due at once.
  platform::Instant t{1000 * s};
  EXPECT_TRUE(b.Due(t));
  Outcome failed{ScoreFailure::Unreachable, 0, {}};
  std::vector<int64_t> waits;
  // Each round fails at the very instant the previous wait ended, so every recorded value is one
  // wait of the schedule. The two checks fix its edge: one nanosecond early is not due, the exact
  // instant is.
  for (int i = 0; i < 9; i++) {
    b.Failed(t, failed);
    EXPECT_FALSE(b.Due(platform::Instant{b.Next().ns - 1}));
    EXPECT_TRUE(b.Due(b.Next()));
    waits.push_back((b.Next().ns - t.ns) / s);
    t = b.Next();
  }
  // The wait doubles from 1 to 32; the next doubling would give 64 and is held at 60 from then on.
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  // A 429 waits as long as it asks, longer or shorter than the schedule; without a usable
  // Retry-After it waits by the schedule.
  b.Failed(t, Outcome{ScoreFailure::Busy, 7, {}});
  EXPECT_EQ(b.Next().ns - t.ns, 7 * s);
  // Zero seconds stands for no usable Retry-After. The wait is 60 again, so the 7 seconds granted
  // just before did not start the schedule over; only a success does that.
  b.Failed(t, Outcome{ScoreFailure::Busy, 0, {}});
  EXPECT_EQ(b.Next().ns - t.ns, 60 * s);
  // A success also lifts the wait still running: t is due although the last failure had put the
  // next attempt 60 seconds later.
  b.Succeeded();
  EXPECT_TRUE(b.Due(t));
  b.Failed(t, failed);
  EXPECT_EQ(b.Next().ns - t.ns, 1 * s) << "a success starts the schedule over";
}

// Gives each test a server of its own, while the certificates are made once and shared by the
// suite.
class ScoreClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki = new testsupport::TestPKI(testsupport::MakeTestPKI()); }
  void SetUp() override { server = std::make_unique<ScriptedServer>(*pki); }
  // Replaces all settings, so a test that wants another time-out or CA file must change it after
  // this call. The server is started before its address is read.
  void Connect() {
    server->Start();
    settings = testsupport::PatientSettings(server->BaseURL(), pki->caCert, "secret-password");
  }
  // Leaves the date unset, so submitted bodies carry the year-one date and can be compared as
  // fixed text.
  static score Entry(uint64_t points, const char* name) {
    score s;
    s.Points = points;
    s.Hit = 3;
    s.Duration = 12345000000;
    s.Name = name;
    s.Version = scoreVersion;
    return s;
  }
  static testsupport::TestPKI* pki;
  std::unique_ptr<ScriptedServer> server;
  ScoreServerSettings settings;
};
testsupport::TestPKI* ScoreClientTest::pki = nullptr;

TEST_F(ScoreClientTest, LogsInWithTheCredentialsAndAnswersTheToken) {
  std::string seenBody, seenType;
  // Runs on the server's side while Login blocks in the test, so the captured strings are filled
  // by the time Login returns.
  server->OnPost("/login", [&](const httplib::Request& q, httplib::Response& r) {
    seenBody = q.body;
    seenType = q.get_header_value("Content-Type");
    r.set_content("tok-123", "text/plain");
  });
  Connect();
  auto a = Login(settings);
  ASSERT_TRUE(a.outcome.ok());
  EXPECT_EQ(a.token, "tok-123");
  EXPECT_EQ(seenBody, R"({"Username":"player0001","Password":"secret-password"})");
  EXPECT_EQ(seenType, "application/json; charset=utf-8");
}

TEST_F(ScoreClientTest, LoginAnswersAreSortedByWhatTheyMeanForARetry) {
  struct Case {
    int status;
    const char* body;
    const char* retryAfter;
    ScoreFailure failure;
    int64_t wait;
  };
  // A Retry-After is understood only as a number of seconds: "7" gives 7, an HTTP date gives 0,
  // and a number too large for 64 bits gives the cap kMaxRetryAfterSeconds. A 200 is not enough
  // for success: a token with a line break could not be sent back in a header, so it counts as the
  // server's failure.
  const Case cases[] = {
      {401, "wrong username or password", nullptr, ScoreFailure::LoginRefused, 0},
      {403, "account locked", nullptr, ScoreFailure::LoginRefused, 0},
      {429, "slow down", "7", ScoreFailure::Busy, 7},
      {429, "slow down", "Wed, 21 Oct 2015 07:28:00 GMT", ScoreFailure::Busy, 0},
      {429, "slow down", "99999999999999999999", ScoreFailure::Busy, kMaxRetryAfterSeconds},
      {500, "internal error", nullptr, ScoreFailure::ServerFailed, 0},
      {200, "", nullptr, ScoreFailure::ServerFailed, 0},
      {200, "tok\r\nX-Injected: 1", nullptr, ScoreFailure::ServerFailed, 0},
  };
  // The handler follows this pointer on each request, so it must be set before the first Login.
  const Case* current = nullptr;
  server->OnPost("/login", [&](const httplib::Request&, httplib::Response& r) {
    r.status = current->status;
    if (current->retryAfter) r.set_header("Retry-After", current->retryAfter);
    r.set_content(current->body, "text/plain");
  });
  Connect();
  for (const auto& c : cases) {
    current = &c;
    auto a = Login(settings);
    EXPECT_EQ(a.outcome.failure, c.failure) << c.status << " " << c.body;
    EXPECT_EQ(a.outcome.retryAfterSeconds, c.wait) << c.status << " " << c.body;
    // No failure hands out a token, even where the body came with a 200.
    EXPECT_EQ(a.token, "") << c.status << " " << c.body;
  }
}

TEST_F(ScoreClientTest, HostileListAnswersAreRefusedWithinTheirTimeOut) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    ScoreFailure failure;
    bool present;
  };
  // Selects the answer: the loop sets it and the handler reads it when the request arrives.
  int which = 0;
  // Failures split by where they show: a complete answer that is wrong is ServerFailed or Busy,
  // one that is cut off for size or time is Unreachable. The oversized body is an empty array
  // padded with 2 MiB of spaces, which is valid JSON, so only its size can refuse it.
  std::vector<Case> cases = {
      {"null", [](httplib::Response& r) { r.set_content("null", "application/json"); }, ScoreFailure::None, false},
      {"empty", [](httplib::Response& r) { r.set_content("[]", "application/json"); }, ScoreFailure::None, true},
      {"not json", [](httplib::Response& r) { r.set_content("<h1>hi</h1>", "text/html"); }, ScoreFailure::ServerFailed,
       false},
      {"500",
       [](httplib::Response& r) {
         r.status = 500;
         r.set_content("[]", "application/json");
       },
       ScoreFailure::ServerFailed, false},
      {"429",
       [](httplib::Response& r) {
         r.status = 429;
         r.set_header("Retry-After", "30");
       },
       ScoreFailure::Busy, false},
      {"oversized",
       [](httplib::Response& r) { r.set_content("[" + std::string(2 << 20, ' ') + "]", "application/json"); },
       ScoreFailure::Unreachable, false},
      {"slow",
       [](httplib::Response& r) {
         std::this_thread::sleep_for(std::chrono::milliseconds(kListTimeoutMs + 1500));
         r.set_content("[]", "application/json");
       },
       ScoreFailure::Unreachable, false},
  };
  server->OnGet("/score/alpha2", [&](const httplib::Request&, httplib::Response& r) { cases[which].answer(r); });
  Connect();
  // The slow answer and the time check below are both counted from kListTimeoutMs, so the client
  // has to run with that same limit.
  settings.listTimeoutMs = kListTimeoutMs;
  for (which = 0; which < static_cast<int>(cases.size()); which++) {
    auto start = std::chrono::steady_clock::now();
    auto r = FetchList(settings);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.outcome.failure, cases[which].failure) << cases[which].name;
    EXPECT_EQ(r.list.has_value(), cases[which].present) << cases[which].name;
    // The slow handler sleeps 1500 ms past the limit and this allows 1000, so a client that sat
    // out the answer would fail here.
    EXPECT_LT(took, std::chrono::milliseconds(kListTimeoutMs + 1000)) << cases[which].name;
  }
}

TEST_F(ScoreClientTest, SubmitsTheScoreWithItsTokenAndKeyAndSortsTheAnswers) {
  std::string seenToken, seenKey, seenBody;
  // Starts true so that the check for a missing Content-Type can pass only if the handler ran and
  // found none.
  bool hadType = true;
  int status = 201;
  std::string answer = "stored";
  server->OnPost("/score", [&](const httplib::Request& q, httplib::Response& r) {
    seenToken = q.get_header_value("Token");
    seenKey = q.get_header_value("Idempotency-Key");
    hadType = q.has_header("Content-Type");
    seenBody = q.body;
    r.status = status;
    r.set_content(answer, "text/plain");
  });
  Connect();
  std::string key = NewIdempotencyKey();
  ASSERT_TRUE(Submit(settings, "tok-123", Entry(1264, "Ann"), key).ok());
  EXPECT_EQ(seenToken, "tok-123");
  EXPECT_EQ(seenKey, key);
  EXPECT_FALSE(hadType);
  EXPECT_EQ(
      seenBody,
      R"({"points":1264,"hit":3,"time":12345000000,"name":"Ann","version":"alpha2","date":"0001-01-01T00:00:00Z"})");

  struct Case {
    int status;
    std::string body;
    ScoreFailure failure;
    std::string reason;
  };
  // Only a 400 carries a reason on to the player, trimmed of its line end, and even that is
  // dropped when it repeats the password from the settings. The bodies of the other statuses are
  // not passed on. A redirect counts as a failure of the server.
  const Case cases[] = {
      {400, "name must be 1 to 15 characters\n", ScoreFailure::NameRefused, "name must be 1 to 15 characters"},
      {400, "no secret-password here", ScoreFailure::NameRefused, ""},
      {401, "invalid token", ScoreFailure::TokenExpired, ""},
      {403, "banned", ScoreFailure::LoginRefused, ""},
      {429, "too many scores", ScoreFailure::Busy, ""},
      {500, "internal error", ScoreFailure::ServerFailed, ""},
      {302, "elsewhere", ScoreFailure::ServerFailed, ""},
  };
  for (const auto& c : cases) {
    status = c.status;
    answer = c.body;
    auto o = Submit(settings, "tok-123", Entry(1264, "Ann"), key);
    EXPECT_EQ(o.failure, c.failure) << c.status;
    EXPECT_EQ(o.reason, c.reason) << c.status;
  }

  // Back to an answer that would succeed, as the last case left 302 behind; a failure below then
  // comes from the token and not from the server.
  status = 201;
  int before = server->Requests();
  EXPECT_FALSE(Submit(settings, "tok-123\r\nX-Injected: yes", Entry(1264, "Ann"), key).ok());
  EXPECT_EQ(server->Requests(), before) << "a broken token must fail before anything is sent";
}

TEST_F(ScoreClientTest, AProofTravelsAfterTheDateAsTicketAndBase64Replay) {
  std::string seenBody;
  // Sets no body: the 201 alone makes a submission succeed.
  server->OnPost("/score", [&](const httplib::Request& q, httplib::Response& r) {
    seenBody = q.body;
    r.status = 201;
  });
  Connect();
  // Seven bytes, with a zero among them to show that the replay is not treated as text. They
  // encode as two full groups and one byte over, hence the "==" at the end.
  const RunProof proof{"tk-9", {'Q', 'R', 'P', 0, 1, 2, 0xff}};
  ASSERT_TRUE(Submit(settings, "tok-123", Entry(1264, "Ann"), NewIdempotencyKey(), &proof).ok());
  EXPECT_EQ(seenBody, R"({"points":1264,"hit":3,"time":12345000000,"name":"Ann","version":"alpha2",)"
                      R"("date":"0001-01-01T00:00:00Z","ticket":"tk-9","replay":"UVJQAAEC/w=="})");
  const RunProof noTicket{"", {'Q'}};
  // The submission still goes through; the score is merely sent without its proof.
  ASSERT_TRUE(Submit(settings, "tok-123", Entry(1264, "Ann"), NewIdempotencyKey(), &noTicket).ok());
  EXPECT_EQ(seenBody.find("ticket"), std::string::npos) << "a replay without its ticket proves nothing";
}

// A ticket is asked for with the token and no body; an answer that is not exactly a ticket of
// printable text and a seed in 0..2^64-1 is no ticket.
TEST_F(ScoreClientTest, RunTicketsAreTakenOnlyAsTheServerShouldSendThem) {
  // Starts as "unset" so that the empty body expected at the end can only come from a request that
  // really had none.
  std::string seenToken, seenBody = "unset";
  int status = 201;
  std::string answer;
  server->OnPost("/run", [&](const httplib::Request& q, httplib::Response& r) {
    seenToken = q.get_header_value("Token");
    seenBody = q.body;
    r.status = status;
    if (status == 429) r.set_header("Retry-After", "30");
    r.set_content(answer, "application/json");
  });
  Connect();
  struct Case {
    int status;
    std::string body;
    ScoreFailure failure;
    uint64_t seed;
  };
  // The order of the keys does not matter. 18446744073709551615 is 2^64-1, the largest seed, and
  // must arrive without loss of digits; one more is refused, as are a negative, a fraction and a
  // number in quotes. A ticket of 65 characters is too long. Any such answer is a ServerFailed
  // despite its 201.
  const Case cases[] = {
      {201, R"({"ticket":"t-1","seed":12345})", ScoreFailure::None, 12345},
      {201, R"({"seed":18446744073709551615,"ticket":"t-1"})", ScoreFailure::None, 18446744073709551615u},
      {201, R"({"ticket":"t-1","seed":-1})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":"t-1","seed":1.5})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":"t-1","seed":18446744073709551616})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":"t-1","seed":"7"})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":"t-1"})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":"","seed":1})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":")" + std::string(65, 'x') + R"(","seed":1})", ScoreFailure::ServerFailed, 0},
      {201, R"({"ticket":"t
1","seed":1})",
       ScoreFailure::ServerFailed, 0},
      {201, R"([1,2])", ScoreFailure::ServerFailed, 0},
      {201, "not json", ScoreFailure::ServerFailed, 0},
      {401, "invalid token", ScoreFailure::TokenExpired, 0},
      {429, "slow down", ScoreFailure::Busy, 0},
      {503, "storage away", ScoreFailure::ServerFailed, 0},
  };
  for (const auto& c : cases) {
    status = c.status;
    answer = c.body;
    TicketAnswer got = FetchRunTicket(settings, "tok-123");
    EXPECT_EQ(got.outcome.failure, c.failure) << c.body;
    // The ticket is looked at only after a success; for failures the test sets no rule on what it
    // holds.
    if (c.failure == ScoreFailure::None) {
      EXPECT_EQ(got.ticket.ticket, "t-1");
      EXPECT_EQ(got.ticket.seed, c.seed);
    }
    if (c.status == 429) {
      EXPECT_EQ(got.outcome.retryAfterSeconds, 30);
    }
  }
  // Each request overwrites these, so they show what the last case sent.
  EXPECT_EQ(seenToken, "tok-123");
  EXPECT_EQ(seenBody, "");
}

// A proven score's replay comes as it is stored, within its own bound.
TEST_F(ScoreClientTest, AReplayIsFetchedByIdWithinItsBound) {
  std::string served = "replay bytes";
  server->OnGet("/replay/42", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(served, "application/octet-stream");
  });
  Connect();
  ReplayAnswer got = FetchReplay(settings, 42);
  ASSERT_TRUE(got.outcome.ok());
  EXPECT_EQ(std::string(got.file.begin(), got.file.end()), served);
  // Only the path for 42 has a handler, so the server itself answers 404 for 43.
  EXPECT_EQ(FetchReplay(settings, 43).outcome.failure, ScoreFailure::ServerFailed) << "404";
  // One byte over the bound. The handler reads `served` anew on each request, so the same path now
  // gives the larger body.
  served.assign(kMaxReplayAnswerBytes + 1, 'x');
  EXPECT_FALSE(FetchReplay(settings, 42).outcome.ok()) << "larger than any replay";
}

TEST_F(ScoreClientTest, RefusesAServerItsCADoesNotVouchFor) {
  // Would hand out a token to any caller, so the empty token below shows that the login never got
  // as far as this handler.
  server->OnPost("/login", [](const httplib::Request&, httplib::Response& r) { r.set_content("tok", "text/plain"); });
  Connect();
  settings.caFile = "";
  auto a = Login(settings);
  EXPECT_EQ(a.outcome.failure, ScoreFailure::Unreachable);
  EXPECT_EQ(a.token, "");
}

TEST_F(ScoreClientTest, AListOfFifteenHundredIsCutToTheFirstThousand) {
  // Entry i has 1000000 - i points and the name "P" followed by i, so the ends of the cut list
  // reveal which entries were kept: the last one is i = 999, with 999001 points.
  auto answer = [](bool brokenPastTheCut) {
    json list = json::array();
    for (int i = 0; i < 1500; i++) {
      json e = json::parse(EncodeScore(Entry(1'000'000 - i, "P")));
      e["name"] = "P" + std::to_string(i);
      list.push_back(e);
    }
    // Entry 1200 lies past the cut at 1000. DecodeScores refuses a list for one bad entry, so this
    // fetch succeeds only if entries beyond the cut are not held to that rule.
    if (brokenPastTheCut) list[1200]["points"] = "many";
    return list.dump();
  };
  bool broken = false;
  server->OnGet("/score/alpha2", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(answer(broken), "application/json");
  });
  Connect();
  for (bool b : {false, true}) {
    broken = b;
    auto r = FetchList(settings);
    ASSERT_TRUE(r.outcome.ok()) << b;
    ASSERT_TRUE(r.list);
    ASSERT_EQ(r.list->size(), kMaxListEntries) << b;
    EXPECT_EQ(r.list->front().Name, "P0");
    EXPECT_EQ(r.list->back().Name, "P999");
    EXPECT_EQ(r.list->back().Points, 1'000'000u - 999);
  }
}

TEST_F(ScoreClientTest, AnExtraCAIsAddedToTheSystemsDefaultNotPutInItsPlace) {
  // Where this libcurl finds the system's CAs when told nothing, asked here on its own.
  char* found = nullptr;
  // A fresh handle with no options set reports the CA file built into the library as its default,
  // or null if it has none.
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(curl_easy_getinfo(h, CURLINFO_CAINFO, &found), CURLE_OK);
  // Copied before the cleanup below, since the text belongs to the handle.
  std::string systemFile = found ? found : "";
  curl_easy_cleanup(h);
  if (systemFile.empty()) GTEST_SKIP() << "this libcurl has no default CA file";
  // Reads the raw bytes, so that the files can be searched for inside the bundle unchanged. A file
  // that cannot be opened gives an empty text, which would be found in any bundle; the check for a
  // certificate in the system's file rules that out.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string system = read(systemFile), extra = read(pki->caCert);
  ASSERT_NE(system.find("BEGIN CERTIFICATE"), std::string::npos) << systemFile;
  // The argument is a path, but the result is the text of the certificates themselves, which is
  // why whole file contents are looked for in it.
  std::string bundle = TrustedCABundle(pki->caCert);
  EXPECT_NE(bundle.find(system), std::string::npos) << "every CA of the system's default stays trusted";
  EXPECT_NE(bundle.find(extra), std::string::npos);
  EXPECT_EQ(TrustedCABundle(""), "") << "without an extra CA, libcurl's defaults stand untouched";

  // And the extra CA really is trusted on a connection, where the defaults alone are not.
  server->OnGet("/score/alpha2",
                [](const httplib::Request&, httplib::Response& r) { r.set_content("[]", "application/json"); });
  Connect();
  EXPECT_TRUE(FetchList(settings).outcome.ok());
  // The server and its answer stay the same, so the change from success to Unreachable comes from
  // the missing CA alone.
  settings.caFile = "";
  EXPECT_EQ(FetchList(settings).outcome.failure, ScoreFailure::Unreachable);
}

TEST_F(ScoreClientTest, ServerDownIsAFailureNotAHang) {
  // Stands in for Connect(): the fixture's server is never started, and the settings name a local
  // port where no listener is expected.
  settings = {"https://127.0.0.1:9/api/v1", "player0001", "pw", pki->caCert, ""};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Login(settings).outcome.failure, ScoreFailure::Unreachable);
  EXPECT_EQ(FetchList(settings).outcome.failure, ScoreFailure::Unreachable);
  // The bound covers both calls together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
}

}  // namespace
}  // namespace quelar::scores
