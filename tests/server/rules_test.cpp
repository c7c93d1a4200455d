// The rules the server applies without a network: names, points, the record parser, the order of
// the top list and the rate limiter.
#include <gtest/gtest.h>

#include <limits>

#include "net_address.h"
#include "rate_limit.h"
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
      {"\xC3\xA9t\xC3\xA9", true},  // été
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x9A\x80", true},   // rocket, 4 bytes
      {"\xEF\xBF\xBD", true},       // U+FFFD, what the game sends for stray bytes
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC3", false},              // cut short
      {"\x80", false},              // continuation first
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", false},  // overlong, 4 bytes
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
      {"A\xE2\x82", false},     // cut inside a 3-byte form
      {"\xE2\x28\xA1", false},  // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Names, KeepAnyTextAReaderCanSeeButWhatHidesReordersOrDefacesIt) {
  struct Case {
    std::string name;
    const char* refused;  // the reason, or nullptr when the name is fine
  };
  std::vector<Case> cases = {
      {"", nullptr},
      {std::string(64, 'x'), nullptr},
      {"O'Brien \"Bob\"; DROP TABLE--/* \\", nullptr},
      {"a\xC2\xA0"
       "b",
       nullptr},                                                 // a non-breaking space is visible
      {"\xEF\xBF\xBD", nullptr},                                 // U+FFFD, what the game sends for stray bytes
      {"\xEF\xBF\xBC", nullptr},                                 // U+FFFC, just below the non-characters
      {"\xEF\xB7\xAF\xEF\xB7\xB0", "name has a non-character"},  // U+FDEF; U+FDF0 is fine
      {"\xEF\xB7\xB0", nullptr},
      {"a\xE2\x80\x8A"
       "b",
       nullptr},                  // U+200A hair space, just below zero width
      {"\xE2\x80\x90", nullptr},  // U+2010 hyphen, just past the marks
      {std::string(65, 'x'), "name is longer than 64 bytes"},
      {"a\xC3", "name is not valid UTF-8"},
      {"a\nb", "name has a control character"},
      {std::string("a\0b", 3), "name has a control character"},
      {"a\x7F", "name has a control character"},
      {"a\xC2\x85", "name has a control character"},
      {"\xD8\x9C", "name has a bidi control character"},      // U+061C
      {"\xE2\x80\x8E", "name has a bidi control character"},  // U+200E
      {"\xE2\x80\xAA", "name has a bidi control character"},  // U+202A
      {"\xE2\x80\xAE", "name has a bidi control character"},  // U+202E
      {"\xE2\x81\xA6", "name has a bidi control character"},  // U+2066
      {"\xE2\x81\xA9", "name has a bidi control character"},  // U+2069
      {"\xE2\x80\x8B", "name has a zero-width character"},    // U+200B
      {"\xE2\x80\x8D", "name has a zero-width character"},    // U+200D
      {"\xE2\x81\xA0", "name has a zero-width character"},    // U+2060
      {"\xEF\xBB\xBF", "name has a zero-width character"},    // U+FEFF
      {"\xEF\xB7\x90", "name has a non-character"},           // U+FDD0
      {"\xEF\xBF\xBE", "name has a non-character"},           // U+FFFE
      {"\xF0\x9F\xBF\xBF", "name has a non-character"},       // U+1FFFF
      {"\xF4\x8F\xBF\xBE", "name has a non-character"},       // U+10FFFE
      // What a reader can see: ordinary names of any script stay.
      {"Zo\xC3\xAB", nullptr},              // Zoë, precomposed
      {"Nguye\xCC\x82\xCC\x83n", nullptr},  // ễ from e + two marks
      {"a\xCC\x81\xCC\x82\xCC\x83"
       "b\xCC\x81\xCC\x82\xCC\x83",
       nullptr},                                                      // three on each letter
      {"\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E", nullptr},  // 山田太郎
      {"\xF0\x9F\x9A\x80 \xF0\x9F\x91\xBE", nullptr},                 // emoji
      {"\"Ace\" O'Neil", nullptr},
      {" a ", nullptr},
      {"\xE3\x85\xA4", "name has an invisible character"},       // U+3164 Hangul filler
      {"\xE1\x85\x9F", "name has an invisible character"},       // U+115F
      {"\xEF\xBE\xA0", "name has an invisible character"},       // U+FFA0
      {"A\xF3\xA0\x81\x81", "name has an invisible character"},  // U+E0041 tag letter A
      {"A\xF3\xA0\x80\x80", "name has an invisible character"},  // U+E0000
      {"A\xF3\xA0\xBF\xBF", "name has an invisible character"},  // U+E0FFF
      {"ab\xC2\xAD"
       "cd",
       "name has an invisible character"},                              // U+00AD soft hyphen
      {"a\xCD\x8F", "name has an invisible character"},                 // U+034F
      {"a\xE1\xA0\x8B", "name has an invisible character"},             // U+180B
      {"\xE2\x81\xAF", "name has an invisible character"},              // U+206F
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "name has an invisible character"},  // U+FE0F
      {"\xEF\xBF\xB0", "name has an invisible character"},              // U+FFF0
      {"\xF0\x9B\xB2\xA0", "name has an invisible character"},          // U+1BCA0
      {"\xF0\x9D\x85\xB3", "name has an invisible character"},          // U+1D173
      {"a\xE2\x80\xA8"
       "b",
       "name has a line break"},  // U+2028
      {"a\xE2\x80\xA9"
       "b",
       "name has a line break"},                                 // U+2029
      {"\xEE\x80\x80", "name has a private-use character"},      // U+E000
      {"\xEF\xA3\xBF", "name has a private-use character"},      // U+F8FF
      {"\xF3\xB0\x80\x80", "name has a private-use character"},  // U+F0000
      {"\xF4\x8F\xBF\xBD", "name has a private-use character"},  // U+10FFFD
      {"\xEF\xA4\x80", nullptr},                                 // U+F900, just past them
      {"a\xCC\x81\xCC\x82\xCC\x83\xCC\x84", "name has too many accents on a letter"},
      {"a\xE1\xAA\xB0\xE1\xB7\x80\xE2\x83\x90\xEF\xB8\xA0", "name has too many accents on a letter"},
      {"\xCC\x81\xCC\x81\xCC\x81\xCC\x81", "name has too many accents on a letter"},  // no letter at all
      {"   ", "name is only spaces"},
      {" ", "name is only spaces"},
      {"\xE3\x80\x80\xC2\xA0", "name is only spaces"},  // ideographic and no-break
  };
  std::string zalgo = "a";
  for (int i = 0; i < 20; ++i) zalgo += "\xCC\x81";
  cases.push_back({zalgo, "name has too many accents on a letter"});
  for (const auto& c : cases) {
    std::string why;
    bool ok = IsAcceptableName(c.name, &why);
    EXPECT_LE(why.size(), 40u) << "the game shows at most 40 characters";
    EXPECT_EQ(ok, c.refused == nullptr) << ::testing::PrintToString(c.name);
    if (c.refused) {
      EXPECT_EQ(why, c.refused) << ::testing::PrintToString(c.name);
    }
  }
}

TEST(Runs, OnlyWhatTheGameCanMakeIsAccepted) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    const char* what;
    std::int64_t points, hit, time_ns;
    bool ok;
  };
  const Case cases[] = {
      // 61.5 s and 4 hits: floor(100 * 61.5) + 40 = 6190, one either way for rounding.
      {"a plain run", 6190, 4, 61'500'000'000, true},
      {"one under", 6189, 4, 61'500'000'000, true},
      {"one over", 6191, 4, 61'500'000'000, true},
      {"two over", 6192, 4, 61'500'000'000, false},
      {"eleven over the hits", 6201, 4, 61'500'000'000, false},
      {"floor, not rounding", 0, 0, 9'999'999, true},
      {"two past the floor", 2, 0, 9'999'999, false},
      {"nothing at all", 0, 0, 0, true},
      // Two bullets still flying hit after game over: hit grew, points froze.
      {"hits after the points froze", 6170, 4, 61'500'000'000, true},
      {"every hit after the points froze", 6150, 4, 61'500'000'000, true},
      {"frozen, one under", 6149, 4, 61'500'000'000, true},
      {"frozen, two under", 6148, 4, 61'500'000'000, false},
      {"not a multiple of ten", 6155, 4, 61'500'000'000, false},
      {"fewer points than the time", 6100, 4, 61'500'000'000, false},
      // 60 ticks a second and 5 to spare: 3 s hold at most 185 hits.
      {"a hit every tick", 300 + 1850, 185, 3 * kSecond, true},
      {"a hit more than the ticks", 300 + 1860, 186, 3 * kSecond, false},
      {"five hits at time zero", 50, 5, 0, true},
      {"a million hits in 3 s", 10'000'300, 1'000'000, 3 * kSecond, false},
      // Six hours by default.
      {"the longest run", 6 * 3600 * 100, 0, kDefaultMaxRunNs, true},
      {"a nanosecond longer", 6 * 3600 * 100, 0, kDefaultMaxRunNs + 1, false},
      {"292 years", 920'000'000'000, 0, 9'200'000'000'000'000'000, false},
      // No product may wrap around into a match.
      {"every count at its largest", kMax, kMax, kMax, false},
      {"largest hit, no time", 0, kMax, 0, false},
      {"largest points", kMax, 0, 0, false},
      {"ten points a hit past int64", kMax, kMax / 5, kMax, false},
      {"negative points", -1, 0, 0, false},
      {"negative hit", 0, -1, 0, false},
      {"negative time", 0, 0, -10'000'000, false},
  };
  for (const auto& c : cases) {
    auto why = CheckRun(c.points, c.hit, c.time_ns, kDefaultMaxRunNs);
    EXPECT_EQ(!why, c.ok) << c.what << ": " << why.value_or("accepted");
    if (why) {
      EXPECT_LE(why->size(), 40u) << "the game shows at most 40 characters: " << *why;
    }
  }
  // Without a limit on the run, only the overflow-prone values stay refused.
  EXPECT_FALSE(CheckRun(kMax / 10'000'000, 0, kMax, kMax));
  EXPECT_TRUE(CheckRun(kMax, kMax, kMax, kMax));
  // The limit is the operator's.
  EXPECT_TRUE(CheckRun(6190, 4, 61'500'000'000, 60 * kSecond));
}

TEST(ScoreRecord, ReadsTheGameBodyAndRefusesAnythingElse) {
  auto ok = ParseScore(
      R"({"points":6190,"hit":4,"time":61500000000,"name":"ACE","version":"alpha2","date":"0001-01-01T00:00:00Z"})");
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

storage::StoredScore Make(std::int64_t id, std::int64_t points, std::int64_t date_us,
                          const std::string& version = "alpha2") {
  return storage::StoredScore{id, points, 0, 0, "p" + std::to_string(id), version, date_us, 1};
}

TEST(TopListOrder, BestFirstEarlierFirstOnTiesAndTrimmed) {
  TopList top(3, {"alpha2", "beta"});
  EXPECT_EQ(*top.Json("alpha2"), "[]");
  EXPECT_EQ(top.Json("gamma"), nullptr) << "a version not served has no list";
  top.Insert(Make(1, 100, 50));
  top.Insert(Make(2, 300, 60));
  top.Insert(Make(3, 100, 40));  // same points as 1, but earlier
  top.Insert(Make(4, 50, 10));   // does not rank
  top.Insert(Make(5, 100, 40));  // same points and date as 3, but arrived later
  top.Insert(Make(6, 7, 1, "beta"));
  top.Insert(Make(7, 9, 1, "gamma"));
  top.Insert(Make(2, 300, 60));  // announced again by the database: listed once
  EXPECT_EQ(top.Json("gamma"), nullptr) << "and gets none from an insert";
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

TEST(RateLimit, AFullTableForgetsTheLeastRecentKeyAndNeverLocksNewOnesOut) {
  RateLimiter limit(1, 2);
  auto t0 = RateLimiter::Clock::now();
  EXPECT_TRUE(limit.Allow("a", t0));
  EXPECT_TRUE(limit.Allow("b", t0));
  EXPECT_FALSE(limit.Allow("a", t0));  // a is now the most recent
  EXPECT_TRUE(limit.Allow("c", t0)) << "a full table takes a new key";
  EXPECT_EQ(limit.size(), 2u);
  EXPECT_FALSE(limit.Allow("a", t0)) << "a was used last, so b was forgotten";
  EXPECT_TRUE(limit.Allow("b", t0));
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limit.Allow("k" + std::to_string(i), t0));
  EXPECT_EQ(limit.size(), 2u);
}

TEST(ClientAddresses, IPv6CountsPerSlash64AndProxiesAreBelievedOnlyWhenTrusted) {
  auto ip = [](const char* s) { return boost::asio::ip::make_address(s); };
  EXPECT_EQ(ClientKey(ip("192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(ClientKey(ip("::ffff:192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(ClientKey(ip("2001:db8:1:2:aaaa:bbbb:cccc:dddd")), "2001:db8:1:2::/64");
  EXPECT_EQ(ClientKey(ip("2001:db8:1:2::1")), ClientKey(ip("2001:db8:1:2:ffff::")));
  EXPECT_NE(ClientKey(ip("2001:db8:1:2::1")), ClientKey(ip("2001:db8:1:3::1")));

  struct CidrCase {
    const char* text;
    const char* address;
    bool contains;
  };
  const CidrCase cidrs[] = {
      {"10.0.0.0/8", "10.255.1.2", true},      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.0.2.128/25", "192.0.2.200", true}, {"192.0.2.128/25", "192.0.2.127", false},
      {"192.0.2.7", "192.0.2.7", true},        {"192.0.2.7", "192.0.2.8", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true}, {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false}, {"::/0", "::1", true},
      {"0.0.0.0/0", "203.0.113.1", true},      {"0.0.0.0/0", "2001:db8::1", false},
  };
  for (const auto& c : cidrs) {
    auto cidr = ParseCidr(c.text);
    ASSERT_TRUE(cidr) << c.text;
    EXPECT_EQ(cidr->Contains(ip(c.address)), c.contains) << c.text << " " << c.address;
  }
  for (const char* bad :
       {"", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/-1", "10.0.0.0/8x", "host/8", "10.0.0/8"}) {
    EXPECT_FALSE(ParseCidr(bad)) << bad;
  }

  const std::vector<Cidr> trusted = {*ParseCidr("10.0.0.0/8"), *ParseCidr("2001:db8::/32")};
  struct ForwardCase {
    const char* peer;
    std::vector<std::string_view> headers;
    const char* client;
  };
  const ForwardCase forwards[] = {
      {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},  // not a proxy: the header is anyone's
      {"10.0.0.1", {}, "10.0.0.1"},                      // a proxy that names nobody
      {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"10.0.0.1", {"1.2.3.4, 198.51.100.1"}, "198.51.100.1"},     // the left part is the client's own
      {"10.0.0.1", {"198.51.100.1, 10.0.0.2"}, "198.51.100.1"},    // two proxies of ours
      {"10.0.0.1", {"198.51.100.1", "10.0.0.2"}, "198.51.100.1"},  // the same in two headers
      {"10.0.0.1", {"1.2.3.4, bogus, 10.0.0.2"}, "10.0.0.2"},      // stops at the last good hop
      {"10.0.0.1", {" [2001:db9::5] "}, "2001:db9::5"},
      {"::ffff:10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"10.0.0.1", {"10.0.0.3, 10.0.0.2"}, "10.0.0.3"},  // only proxies: the first one
  };
  for (const auto& f : forwards) {
    EXPECT_EQ(ClientAddress(ip(f.peer), f.headers, trusted), ip(f.client)) << f.peer;
  }
}

}  // namespace
}  // namespace quelar::server
