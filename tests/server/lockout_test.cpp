// Logins under attack, through the real binary: strangers guessing at a name must not lock its
// owner out, a crowd of fresh addresses must not go on guessing, and a crowd must not take every
// password check. The trusted proxy lets each request come from the address the test picks.
#include <sodium.h>

#include <barrier>
#include <thread>

#include "server/server_fixture.h"
#include "storage/storage.h"

namespace quelar::server::testing {
namespace {

class LockoutTest : public ServerDirTest {
 protected:
  // The budgets refill one wrong password every 6 s (10 a minute): a case must spend one within
  // that time, or a refilled try turns an expected 429 into a 401. A full-cost password check
  // under a sanitizer on a loaded machine took that long for ten tries, so the account's hash is
  // made with the smallest argon2id cost: the budgets stand in front of the check whatever it costs.
  void CheapenTheOwnersPassword() {
    ASSERT_GE(sodium_init(), 0);
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(hash, kPassword.data(), kPassword.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    ASSERT_TRUE(storage::OpenSqliteStorage(db)->PutUser(kUser, hash, true));
  }

  void Start(std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--trusted-proxy", "127.0.0.1"});
    ASSERT_TRUE(server.Start(dir.path, db, extra)) << server.Log();
    client = Client(dir.path, server.port);
  }

  // The status and Retry-After of one login from `from`, with a Token header when `token` is set.
  std::pair<int, bool> LoginFrom(httplib::SSLClient& c, const std::string& from, const std::string& password,
                                 const std::string& token = "", std::string* body = nullptr) {
    httplib::Headers h{{"X-Forwarded-For", from}};
    if (!token.empty()) h.emplace("Token", token);
    auto r = c.Post("/api/v1/login", h, LoginBody(kUser, password), "application/json; charset=utf-8");
    if (!r) return {-1, false};
    if (body) *body = r->body;
    return {r->status, r->has_header("Retry-After")};
  }

  ServerProcess server;
  std::unique_ptr<httplib::SSLClient> client;
};

enum class Password { kRight, kWrong };
enum class Token { kNone, kOwners, kForged };

struct Step {
  const char* from;
  Password password;
  Token token;
  int times;
  int expect;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<Step> steps;
};

constexpr auto R = Password::kRight;
constexpr auto W = Password::kWrong;
constexpr auto kNo = Token::kNone;
constexpr auto kOwners = Token::kOwners;
constexpr auto kForged = Token::kForged;

// The owner signs in at home (198.51.100.7, or 2001:db8:5:6::/64) first wherever a known network
// matters; attackers use 203.0.113.0/24 and 2001:db8:aa::/48. Default limits unless a case says.
const std::vector<Case> kCases = {
    {"two attackers spend the name's budget; the owner at home still signs in",
     {},
     {{"198.51.100.7", R, kNo, 1, 200},
      {"203.0.113.1", W, kNo, 10, 401},
      {"203.0.113.2", W, kNo, 10, 429},
      {"198.51.100.7", R, kNo, 1, 200}}},
    {"the owner on a new network while the budget is spent needs the account's token",
     {},
     {{"198.51.100.7", R, kNo, 1, 200},
      {"203.0.113.1", W, kNo, 10, 401},
      {"192.0.2.50", R, kNo, 1, 429},
      {"192.0.2.50", R, kForged, 1, 429},
      {"192.0.2.50", R, kOwners, 1, 200},
      // Having signed in there, that network is known now.
      {"192.0.2.50", R, kNo, 1, 200}}},
    {"an attacker's 11th try from a new /64 of the same /56 is refused, the right password too",
     {},
     {{"2001:db8:aa:100::1", W, kNo, 10, 401}, {"2001:db8:aa:1ff::1", R, kNo, 1, 429}}},
    {"an IPv6 owner is known by the /64, not by the /56 around it",
     {},
     {{"2001:db8:5:6::1", R, kNo, 1, 200},
      {"203.0.113.1", W, kNo, 10, 401},
      {"2001:db8:5:6:ffff::9", R, kNo, 1, 200},
      {"2001:db8:5:7::1", R, kNo, 1, 429}}},
    {"correct passwords do not spend the name's budget; exactly the wrong ones do",
     {},
     {{"198.51.100.7", R, kNo, 5, 200},
      {"203.0.113.1", W, kNo, 9, 401},
      {"203.0.113.2", W, kNo, 1, 401},
      {"203.0.113.2", W, kNo, 1, 429}}},
    {"a known network that guesses itself has a budget of its own",
     {"--login-limit", "100"},
     {{"198.51.100.7", R, kNo, 1, 200},
      {"203.0.113.1", W, kNo, 10, 401},
      {"198.51.100.7", W, kNo, 10, 401},
      {"198.51.100.7", R, kNo, 1, 429}}},
    {"one /56 spends its budget of wrong passwords across its /64s",
     {"--login-net-limit", "3", "--login-name-limit", "100"},
     {{"2001:db8:aa:1::1", W, kNo, 2, 401},
      {"2001:db8:aa:2::1", W, kNo, 1, 401},
      {"2001:db8:aa:3::1", W, kNo, 1, 429},
      {"2001:db8:bb:1::1", W, kNo, 1, 401}}},
};

TEST_F(LockoutTest, StrangersNeitherLockTheOwnerOutNorGoOnGuessing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(CheapenTheOwnersPassword());
    Start(c.args);
    std::string token;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      for (int n = 0; n < s.times; ++n) {
        std::string sent = s.token == kOwners ? token : s.token == kForged ? std::string(64, 'a') : "";
        ASSERT_FALSE(s.token == kOwners && token.empty()) << "the case must sign in before it uses a token";
        std::string body;
        auto [status, retry_after] =
            LoginFrom(*client, s.from, s.password == R ? kPassword : "not-the-password", sent, &body);
        ASSERT_EQ(status, s.expect) << "step " << i << ", try " << n + 1 << " from " << s.from;
        if (status == 429) {
          EXPECT_TRUE(retry_after) << "step " << i;
        }
        if (status == 200 && token.empty()) token = body;
      }
    }
    EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
    // The next case starts from an account that never signed in anywhere.
    std::filesystem::remove(db);
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    ASSERT_EQ(AddUser(db, kUser, kPassword), 0);
  }
}

// Twenty addresses of one /56 (each its own /64) send two logins each, all at once, for names
// that cost a full check; the owner's login from elsewhere, sent while they wait, must find room.
TEST_F(LockoutTest, ACrowdOfOneNetworkDoesNotStarveALoginFromAnother) {
  constexpr int kCrowd = 20;
  constexpr int kEach = 2;
  // The wrong-password budgets are opened wide, so that only the fair queue stands in the way.
  Start({"--hash-workers", "2", "--login-net-limit", "1000"});
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  for (int i = 0; i < kCrowd; ++i) {
    clients.push_back(Client(dir.path, server.port));
    // Connected ahead, so that the logins arrive together instead of one handshake apart.
    auto warm = clients.back()->Get("/api/v1/score/alpha2");
    ASSERT_TRUE(warm);
  }
  ASSERT_TRUE(client->Get("/api/v1/score/alpha2"));
  std::barrier go(kCrowd + 1);
  std::vector<std::vector<int>> answers(kCrowd);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCrowd; ++i) {
    threads.emplace_back([&, i] {
      char from[64];
      std::snprintf(from, sizeof from, "2001:db8:bad:ff%02x::1", i);
      httplib::Headers h{{"X-Forwarded-For", from}};
      go.arrive_and_wait();
      for (int n = 0; n < kEach; ++n) {
        std::string name = "crowd" + std::to_string(i * kEach + n);
        auto r = clients[i]->Post("/api/v1/login", h, LoginBody(name, "guess"), "application/json");
        answers[i].push_back(r ? r->status : -1);
      }
    });
  }
  go.arrive_and_wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto sent = std::chrono::steady_clock::now();
  auto [status, retry_after] = LoginFrom(*client, "198.51.100.7", kPassword);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  for (auto& t : threads) t.join();
  EXPECT_EQ(status, 200) << "waited " << waited.count() << " ms";
  int busy = 0;
  for (const auto& a : answers) {
    for (int s : a) {
      EXPECT_TRUE(s == 401 || s == 503) << s;
      busy += s == 503;
    }
  }
  EXPECT_GT(busy, 0) << "the crowd was never held back, so the test proved nothing";
  std::printf("[ measured ] owner's login %lld ms; %d of %d crowd logins were 503\n",
              static_cast<long long>(waited.count()), busy, kCrowd * kEach);
}

}  // namespace
}  // namespace quelar::server::testing
