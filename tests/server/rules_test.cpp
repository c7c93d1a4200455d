// The rules the server applies without a network: names, points, the record parser, the order of
// the top list, the rate limiter and token expiry in storage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>

#include "rate_limit.h"
#include "storage.h"
#include "top_list.h"
#include "validate.h"

namespace quelar::server {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesEveryMalformedShape) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ACE", true},
      {"\xC3\xA9t\xC3\xA9", true},          // été
      {"\xE2\x82\xAC", true},               // €
      {"\xF0\x9F\x9A\x80", true},           // rocket, 4 bytes
      {"\xEF\xBF\xBD", true},               // U+FFFD, what the game sends for stray bytes
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF, the last code point
      {"\xC3", false},                      // cut short
      {"\x80", false},                      // continuation first
      {"\xC0\xAF", false},                  // overlong '/'
      {"\xE0\x80\xAF", false},              // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", false},          // overlong, 4 bytes
      {"\xED\xA0\x80", false},              // surrogate U+D800
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
      {"\xFF", false},
      {"A\xE2\x82", false},                 // cut inside a 3-byte form
      {"\xE2\x28\xA1", false},              // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Names, RefuseControlCharactersSqlMetacharactersAndMoreThan64Bytes) {
  std::string why;
  EXPECT_TRUE(IsAcceptableName("", &why));
  EXPECT_TRUE(IsAcceptableName(std::string(64, 'x'), &why));
  EXPECT_FALSE(IsAcceptableName(std::string(65, 'x'), &why));
  for (std::string bad : {std::string("O'Brien"), std::string("a\"b"), std::string("a;b"),
                          std::string("a\\b"), std::string("a--b"), std::string("a/*b"),
                          std::string("a\nb"), std::string("a\tb"), std::string("a\x7F"), std::string("a\0b", 3),
                          std::string("a\xC2\x85"), std::string("\x1B[31m")}) {
    EXPECT_FALSE(IsAcceptableName(bad, &why)) << ::testing::PrintToString(bad);
  }
  // A non-breaking space (C2 A0) is not a control character.
  EXPECT_TRUE(IsAcceptableName("a\xC2\xA0" "b", &why));
}

TEST(Points, FollowTheGameFormulaWithinOne) {
  // 61.5 s and 4 hits: floor(100 * 61.5) + 40 = 6190.
  EXPECT_TRUE(PointsMatch(6190, 4, 61'500'000'000));
  EXPECT_TRUE(PointsMatch(6189, 4, 61'500'000'000));
  EXPECT_TRUE(PointsMatch(6191, 4, 61'500'000'000));
  EXPECT_FALSE(PointsMatch(6192, 4, 61'500'000'000));
  EXPECT_FALSE(PointsMatch(6188, 4, 61'500'000'000));
  // Floor, not rounding: 9'999'999 ns is worth 0 points.
  EXPECT_TRUE(PointsMatch(0, 0, 9'999'999));
  EXPECT_FALSE(PointsMatch(2, 0, 9'999'999));
  EXPECT_TRUE(PointsMatch(0, 0, 0));
  // Huge values must not overflow into a match.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(PointsMatch(0, max, 0));
  EXPECT_FALSE(PointsMatch(max, max, max));
  EXPECT_TRUE(PointsMatch(max / 10'000'000, 0, max));
}

TEST(ScoreRecord, ReadsTheGameBodyAndRefusesAnythingElse) {
  auto ok = ParseScore(R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":"alpha2","date":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(ok.value) << ok.error;
  EXPECT_EQ(ok.value->points, 6190);
  EXPECT_EQ(ok.value->hit, 4);
  EXPECT_EQ(ok.value->time_ns, 61'500'000'000);
  EXPECT_EQ(ok.value->name, "ACE");
  EXPECT_EQ(ok.value->version, "alpha2");
  EXPECT_TRUE(ParseScore(R"({"points":0,"hit":0,"time":0,"name":"","version":"alpha2"})").value);

  const char* bad[] = {
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":"alpha2","points":6190})",
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":"alpha2","extra":1})",
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE"})",
      R"({"points":6190.0,"hit":4,"time":61500000000,"name":"ACE","version":"alpha2"})",
      R"({"points":6190,"hit":4,"time":6.15e10,"name":"ACE","version":"alpha2"})",
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":"alpha2","date":null})",
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":"../etc"})",
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":""})",
      R"({"points":18446744073709551615,"hit":0,"time":0,"name":"ACE","version":"alpha2"})",
      R"({"points":10,"hit":1,"time":0,"name":"\u0000","version":"alpha2"})",
      R"({"points":10,"hit":1,"time":0,"name":"\ud800","version":"alpha2"})",
      R"({"Points":10,"hit":1,"time":0,"name":"A","version":"alpha2"})",
      R"([{"points":10,"hit":1,"time":0,"name":"A","version":"alpha2"}])",
      "",
  };
  for (const char* body : bad) {
    auto r = ParseScore(body);
    EXPECT_FALSE(r.value) << body;
    EXPECT_FALSE(r.error.empty()) << body;
  }
}

TEST(LoginRecord, NeedsExactlyTwoStrings) {
  auto ok = ParseLogin(R"({"Username":"player0001","Password":"p@ss"})");
  ASSERT_TRUE(ok.value);
  EXPECT_EQ(ok.value->username, "player0001");
  EXPECT_EQ(ok.value->password, "p@ss");
  for (const char* bad : {R"({"Username":"a"})", R"({"Username":"a","Password":1})",
                          R"({"Username":"a","Password":"b","x":1})", R"(["a","b"])", "{"}) {
    EXPECT_FALSE(ParseLogin(bad).value) << bad;
  }
}

StoredScore Make(std::int64_t id, std::int64_t points, std::int64_t date_us, const std::string& version = "alpha2") {
  return StoredScore{id, points, 0, 0, "p" + std::to_string(id), version, date_us, 1};
}

TEST(TopListOrder, BestFirstEarlierFirstOnTiesAndTrimmed) {
  TopList top(3);
  EXPECT_EQ(*top.Json("alpha2"), "[]");
  top.Insert(Make(1, 100, 50));
  top.Insert(Make(2, 300, 60));
  top.Insert(Make(3, 100, 40));  // same points as 1, but earlier
  top.Insert(Make(4, 50, 10));   // does not rank
  top.Insert(Make(5, 100, 40));  // same points and date as 3, but arrived later
  top.Insert(Make(6, 7, 1, "beta"));
  auto e = top.Entries("alpha2");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].id, 2);
  EXPECT_EQ(e[1].id, 3);
  EXPECT_EQ(e[2].id, 5);
  EXPECT_EQ(top.Entries("beta").size(), 1u);
  EXPECT_EQ(*top.Json("beta"),
            R"([{"points":7,"hit":0,"time":0,"name":"p6","version":"beta","date":"1970-01-01T00:00:00.000001Z"}])");
}

TEST(TopListOrder, DatesAreRfc3339InUtc) {
  EXPECT_EQ(FormatRfc3339(0), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(FormatRfc3339(1'700'000'000'123'456), "2023-11-14T22:13:20.123456Z");
}

TEST(RateLimit, AllowsABurstThenRefillsOverAMinute) {
  RateLimiter limit(3);
  auto t0 = RateLimiter::Clock::now();
  EXPECT_TRUE(limit.Allow("a", t0));
  EXPECT_TRUE(limit.Allow("a", t0));
  EXPECT_TRUE(limit.Allow("a", t0));
  EXPECT_FALSE(limit.Allow("a", t0));
  EXPECT_TRUE(limit.Allow("b", t0)) << "keys are independent";
  EXPECT_FALSE(limit.Allow("a", t0 + std::chrono::seconds(19))) << "one request returns every 20 s";
  EXPECT_TRUE(limit.Allow("a", t0 + std::chrono::seconds(21)));
  EXPECT_FALSE(limit.Allow("a", t0 + std::chrono::seconds(21)));
}

TEST(RateLimit, AFullTableRefusesNewKeysButForgetsIdleOnes) {
  RateLimiter limit(2, 2);
  auto t0 = RateLimiter::Clock::now();
  EXPECT_TRUE(limit.Allow("a", t0));
  EXPECT_TRUE(limit.Allow("b", t0));
  EXPECT_FALSE(limit.Allow("c", t0));
  EXPECT_TRUE(limit.Allow("c", t0 + std::chrono::minutes(1)));
}

TEST(SqliteStorage, TokensExpireAndScoresComeBackInOrder) {
  std::string dir = (std::filesystem::temp_directory_path() / ("quelar-storage-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  {
    auto s = OpenSqliteStorage(dir + "/s.db");
    ASSERT_TRUE(s->PutUser("player0001", "$argon2id$fake", false));
    EXPECT_FALSE(s->PutUser("player0001", "$argon2id$other", false));
    auto u = s->FindUser("player0001");
    ASSERT_TRUE(u);
    s->AddToken(u->id, std::string(32, 'h'), /*expires*/ 1000, /*now*/ 0);
    EXPECT_EQ(s->FindToken(std::string(32, 'h'), 999), u->id);
    EXPECT_FALSE(s->FindToken(std::string(32, 'h'), 1000));
    EXPECT_FALSE(s->FindToken(std::string(32, 'x'), 0));
    // Replacing the password drops the account's tokens.
    ASSERT_TRUE(s->PutUser("player0001", "$argon2id$new", true));
    EXPECT_FALSE(s->FindToken(std::string(32, 'h'), 0));
    EXPECT_EQ(s->FindUser("player0001")->password_hash, "$argon2id$new");

    for (auto sc : {Make(0, 10, 5), Make(0, 30, 9), Make(0, 10, 2), Make(0, 99, 1, "beta")}) {
      sc.user_id = u->id;
      s->AddScore(sc);
      EXPECT_GT(sc.id, 0);
    }
  }
  auto s = OpenSqliteStorage(dir + "/s.db");
  auto top = s->TopScores("alpha2", 10);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].points, 30);
  EXPECT_EQ(top[1].date_us, 2);
  EXPECT_EQ(top[2].date_us, 5);
  EXPECT_EQ(s->TopScores("alpha2", 1).size(), 1u);
  auto versions = s->Versions();
  EXPECT_EQ(versions.size(), 2u);
  s.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quelar::server
