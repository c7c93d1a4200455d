// Many submitters at once, and a server killed with SIGKILL in the middle of them: no score that
// was acknowledged may be missing afterwards. Bounded in count and time.
#include <atomic>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "server/server_fixture.h"

namespace quelar::server::testing {
namespace {

using nlohmann::json;

// Every score gets distinct points (10 x hit), so the list tells exactly which ones arrived.
std::set<long long> PointsOnList(httplib::SSLClient& c) {
  auto r = c.Get("/api/v1/score/alpha2");
  std::set<long long> out;
  if (!r || r->status != 200) return out;
  for (const auto& e : json::parse(r->body)) out.insert(e["points"].get<long long>());
  return out;
}

class LoadTest : public ServerDirTest {
 protected:
  const std::vector<std::string> kArgs = {"--list-size",
                                          "1000",
                                          "--login-limit",
                                          "1000",
                                          "--login-name-limit",
                                          "1000",
                                          "--submit-limit",
                                          "100000",
                                          "--max-connections-per-address",
                                          "200"};
};

TEST_F(LoadTest, SixtyFourConcurrentSubmittersLoseNoScore) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  // Eight tokens shared by 64 threads, each sending 5 scores on its own connection.
  std::vector<std::string> tokens;
  {
    auto c = Client(dir.path, server.port);
    for (int i = 0; i < 8; ++i) tokens.push_back(Login(*c, kUser, kPassword));
  }
  for (const auto& t : tokens) ASSERT_FALSE(t.empty());
  constexpr int kThreads = 64, kEach = 5;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto c = Client(dir.path, server.port);
      c->set_keep_alive(true);
      for (int k = 0; k < kEach; ++k) {
        long long hit = 1 + t * kEach + k;
        if (PostScore(*c, tokens[t % tokens.size()], RunOf(hit, "T" + std::to_string(t))) == 201) created.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(created.load(), kThreads * kEach);
  auto c = Client(dir.path, server.port);
  auto on_list = PointsOnList(*c);
  EXPECT_EQ(on_list.size(), static_cast<std::size_t>(kThreads * kEach));
  for (long long hit = 1; hit <= kThreads * kEach; ++hit) EXPECT_TRUE(on_list.count(10 * hit)) << hit;

  // And the same from the database, after a restart that rebuilds the list from disk.
  EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Log();
  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  auto again = Client(dir.path, server.port);
  EXPECT_EQ(PointsOnList(*again), on_list);
}

TEST_F(LoadTest, AScoreAcknowledgedBeforeSigkillIsThereAfterRestart) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  std::string token;
  {
    auto c = Client(dir.path, server.port);
    token = Login(*c, kUser, kPassword);
  }
  ASSERT_FALSE(token.empty());

  constexpr int kThreads = 8, kMaxEach = 100;
  std::mutex mu;
  std::set<long long> acknowledged;
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto c = Client(dir.path, server.port);
      c->set_keep_alive(true);
      c->set_read_timeout(3);
      for (int k = 0; k < kMaxEach; ++k) {
        long long hit = 1 + t * kMaxEach + k;
        int status = PostScore(*c, token, RunOf(hit, "K"));
        if (status != 201) break;  // the server is gone
        std::lock_guard lock(mu);
        acknowledged.insert(10 * hit);
        total.fetch_add(1);
      }
    });
  }
  // Kill once submissions are well under way (or after 5 s at most).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (total.load() < 100 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Kill(SIGKILL);
  for (auto& th : threads) th.join();
  ASSERT_GT(acknowledged.size(), 0u);
  ASSERT_LT(acknowledged.size(), static_cast<std::size_t>(kThreads * kMaxEach)) << "the kill came too late to test";

  ASSERT_TRUE(server.Start(dir.path, db, kArgs)) << server.Log();
  auto c = Client(dir.path, server.port);
  auto on_list = PointsOnList(*c);
  for (long long p : acknowledged) EXPECT_TRUE(on_list.count(p)) << "acknowledged score " << p << " was lost";
  EXPECT_EQ(PostScore(*c, token, ScoreBody(10, 1, 0, "AFTER")), 201) << "the database is usable after the kill";
}

}  // namespace
}  // namespace quelar::server::testing
