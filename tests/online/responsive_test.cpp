// The game against score servers that misbehave: one that holds its answers, one that never
// completes TLS, one that refuses the login, fails, asks to slow down, or loses an answer after
// storing the score. The title and score screens go on ticking, retries keep to their schedule,
// a resent score carries its first key, and the error line says what happened.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/resources.h"
#include "scores/scoreboard.h"
#include "support/game_fixture.h"
#include "support/online_support.h"

namespace quelar {
namespace {

using namespace std::chrono_literals;
using platform::Key;
namespace kb = platform::scripted_keyboard;

constexpr platform::Nanos kSecond = 1'000'000'000;
constexpr platform::Nanos kTick = platform::DriverTick;

class HostileServer : public testsupport::InProcessGame {
 protected:
  static void SetUpTestSuite() { pki = new testsupport::TestPKI(testsupport::MakeTestPKI()); }
  void SetUp() override {
    InProcessGame::SetUp();
    server = std::make_unique<testsupport::ScriptedServer>(*pki);
  }
  void TearDown() override {
    release = true;
    server.reset();
    silent.reset();
    InProcessGame::TearDown();
  }

  // Starts the scripted server; the games started next go to it.
  void Serve() {
    server->Start();
    at = testsupport::PatientSettings(server->BaseURL(), pki->caCert);
  }
  // Logins answered with tokens "tok-1", "tok-2"... and an empty list: every score earns a place.
  void ServeLoginAndEmptyList() {
    server->OnPost("/login", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content("tok-" + std::to_string(++logins), "text/plain");
    });
    server->OnGet("/score/alpha2",
                  [](const httplib::Request&, httplib::Response& r) { r.set_content("[]", "application/json"); });
  }
  // Keeps an answer back until the test ends.
  void HoldBack() {
    held++;
    for (int i = 0; i < 3000 && !release; i++) std::this_thread::sleep_for(10ms);
  }

  // Ticks until `underWay` holds, then a second's worth more: every one of them must return
  // while the request is still being made.
  void ExpectTicksWhileUnderWay(const std::function<bool()>& underWay) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!underWay() && std::chrono::steady_clock::now() < end) {
      ASSERT_FALSE(driver->Tick());
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(underWay()) << "no request reached the server";
    ASSERT_FALSE(driver->Tick(60));
    EXPECT_FALSE(scores::WaitForScoreThreadIdle(0ms)) << "the ticks returned only once it was over";
  }

  // The title, then the score screen, each ticking while a request is under way: the title is
  // drawn, Space starts a game and Escape leaves the score screen meanwhile.
  void ExpectScreensToTickWhile(const std::function<bool()>& underWay) {
    StartGame(at);
    ASSERT_NO_FATAL_FAILURE(ExpectTicksWhileUnderWay(underWay));
    auto px = driver->DrawAndRead();
    testsupport::ExpectTextBand(px, 230, 253, 20, 32, {128, 0, 0}, "PRESS SPACE TO START");
    ASSERT_NO_FATAL_FAILURE(PlayToTheScoreScreen());
    ASSERT_NO_FATAL_FAILURE(ExpectTicksWhileUnderWay(underWay));
    kb::Tap(Key::Escape);
    ASSERT_FALSE(driver->Tick(2));
    EXPECT_TRUE(LeftForTheTitle());
  }

  // Plays to the score screen, where the empty list offers the name field, and types a name.
  void ToTheNameField(const std::u32string& name) {
    ASSERT_NO_FATAL_FAILURE(PlayToTheScoreScreen());
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(3));
    kb::Type(name);
    ASSERT_FALSE(driver->Tick());
  }
  // Enter, released on the next tick; then the tick that picks up the answer.
  void PressEnterForAnAnswer() {
    kb::Tap(Key::Enter);
    ASSERT_FALSE(driver->Tick(2));
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(1));
  }
  bool LeftForTheTitle() { return game->SceneManager()->TransitionCount() > 0 && game->SceneManager()->Next(); }

  // The score screen's error line reads exactly `text`: its band matches the text drawn alone.
  void ExpectErrorLine(const std::string& text) {
    auto px = driver->DrawAndRead();
    testsupport::SaveScreenshot(px, "score-error");
    auto alone = platform::Image::New(1100, 700);
    platform::DrawText(alone, text, scene::scoreFont, scene::CenteredX(text, scene::scoreFontSize), 533,
                       platform::RGBA{255, 255, 255, 255});
    auto want = alone.ReadPixels();
    int differ = 0, lit = 0;
    for (size_t y = 505; y < 545; y++) {
      for (size_t x = 0; x < 1100; x++) {
        size_t i = (y * 1100 + x) * 4;
        lit += want[i + 3] > 128;
        differ += std::abs(px[i + 3] - want[i + 3]) > 64 || std::abs(px[i] - want[i]) > 64;
      }
    }
    EXPECT_GT(lit, 100);
    EXPECT_LT(differ, 10) << "the error line does not read \"" << text << "\"";
  }

  static testsupport::TestPKI* pki;
  std::unique_ptr<testsupport::ScriptedServer> server;
  std::unique_ptr<testsupport::SilentServer> silent;
  scores::ScoreServerSettings at;  // where the games of the test go
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  std::atomic<int> logins{0};
};
testsupport::TestPKI* HostileServer::pki = nullptr;

TEST_F(HostileServer, TheScreensTickWhileTheServerHoldsItsAnswers) {
  auto hold = [this](const httplib::Request&, httplib::Response& r) {
    HoldBack();
    r.set_content("[]", "application/json");
  };
  server->OnPost("/login", hold);
  server->OnGet("/score/alpha2", hold);
  Serve();
  ExpectScreensToTickWhile([this] { return held > 0 && !scores::WaitForScoreThreadIdle(0ms); });
}

TEST_F(HostileServer, TheScreensTickWhileTheTLSHandshakeNeverEnds) {
  silent = std::make_unique<testsupport::SilentServer>();
  at = testsupport::PatientSettings(silent->BaseURL(), pki->caCert);
  ExpectScreensToTickWhile([this] { return silent->Waiting() > 0 && !scores::WaitForScoreThreadIdle(0ms); });
}

TEST_F(HostileServer, ARefusedLoginIsSentOnceAndTheScoreScreenSaysSo) {
  std::atomic<int> posts{0};
  server->OnPost("/login", [this](const httplib::Request&, httplib::Response& r) {
    logins++;
    r.status = 401;
    r.set_content("wrong username or password", "text/plain");
  });
  server->OnGet("/score/alpha2",
                [](const httplib::Request&, httplib::Response& r) { r.set_content("[]", "application/json"); });
  server->OnPost("/score", [&](const httplib::Request&, httplib::Response& r) { posts++; });
  Serve();
  StartGame(at);
  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(600));  // ten seconds on the title
  EXPECT_EQ(logins, 1);
  ASSERT_NO_FATAL_FAILURE(ToTheNameField(U"ANN"));
  ExpectErrorLine("The score server refused the login :(");
  ASSERT_NO_FATAL_FAILURE(PressEnterForAnAnswer());
  EXPECT_EQ(posts, 0) << "a score was sent without a token";
  EXPECT_EQ(logins, 1);
  EXPECT_FALSE(LeftForTheTitle());
}

// 1, 2, 4 ... 60, 60 ... seconds.
int64_t Schedule(size_t i) { return i < 6 ? int64_t{1} << i : 60; }
// Retry-After: 5 every time.
int64_t FiveSeconds(size_t) { return 5; }

TEST_F(HostileServer, FailedRequestsAreRetriedOnTheBackoffSchedule) {
  struct Case {
    const char* name;
    int loginStatus;
    int listStatus;
    const char* retryAfter;
    int seconds;                   // how long the title is shown
    int64_t (*loginWait)(size_t);  // seconds between logins; none after the first if null
    int64_t (*listWait)(size_t);   // seconds between list requests
  };
  const Case cases[] = {
      {"everything fails", 500, 500, nullptr, 200, Schedule, Schedule},
      {"the list asks to wait", 200, 429, "5", 30, nullptr, FiveSeconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::vector<platform::Instant> loginTimes, listTimes;
    auto scripted = std::make_unique<testsupport::ScriptedServer>(*pki);
    scripted->OnPost("/login", [&](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mu);
      loginTimes.push_back(platform::Now());
      r.status = c.loginStatus;
      r.set_content("tok-1", "text/plain");
    });
    scripted->OnGet("/score/alpha2", [&](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mu);
      listTimes.push_back(platform::Now());
      r.status = c.listStatus;
      if (c.retryAfter) r.set_header("Retry-After", c.retryAfter);
    });
    scripted->Start();
    StartGame(testsupport::PatientSettings(scripted->BaseURL(), pki->caCert));
    const platform::Instant start = platform::Now();
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(c.seconds * 60));
    scripted.reset();

    // Each wait is the schedule's (the answer is picked up on the tick after the request), and
    // the title sent as many requests as the schedule allows in its time, no more.
    auto expectWaits = [&](const std::vector<platform::Instant>& times, int64_t (*wait)(size_t), const char* what) {
      ASSERT_FALSE(times.empty()) << what;
      EXPECT_EQ(times.front().ns, start.ns + kTick) << what << ": the first goes at once";
      if (!wait) {
        EXPECT_EQ(times.size(), 1u) << what;
        return;
      }
      for (size_t i = 0; i + 1 < times.size(); i++) {
        platform::Nanos gap = times[i + 1].ns - times[i].ns;
        EXPECT_GE(gap, wait(i) * kSecond) << what << " " << i;
        EXPECT_LE(gap, wait(i) * kSecond + 2 * kTick) << what << " " << i;
      }
      size_t allowed = 1;
      for (int64_t t = wait(0); t < c.seconds; t += wait(allowed - 1)) allowed++;
      EXPECT_EQ(times.size(), allowed) << what;
    };
    expectWaits(loginTimes, c.loginWait, "logins");
    expectWaits(listTimes, c.listWait, "list requests");
    driver.reset();
    game.reset();
  }
}

TEST_F(HostileServer, AFailedSubmissionSaysWhyAndItsResendCarriesTheSameKey) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> first;
    std::string line;
    // The outcome is unknown (the score may be stored under its key): the name cannot be edited
    // and the resend is the very same request. Otherwise an edited name goes under a new key.
    bool locked;
  };
  const Case cases[] = {
      {"server error", [](httplib::Response& r) { r.status = 500; }, "The score server failed, try again later :(",
       true},
      {"answer lost after the score was stored",
       [](httplib::Response& r) {
         r.status = 201;
         r.set_content_provider(64, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
       },
       scores::kServerErrorText, true},
      {"name refused",
       [](httplib::Response& r) {
         r.status = 400;
         r.set_content("name has a forbidden word\n", "text/plain");
       },
       "Name refused: name has a forbidden word", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::vector<std::string> keys, bodies;
    server = std::make_unique<testsupport::ScriptedServer>(*pki);
    ServeLoginAndEmptyList();
    server->OnPost("/score", [&](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mu);
      keys.push_back(q.get_header_value("Idempotency-Key"));
      bodies.push_back(q.body);
      if (keys.size() == 1) {
        c.first(r);
      } else {
        r.status = 201;
      }
    });
    Serve();
    StartGame(at);
    ASSERT_NO_FATAL_FAILURE(ToTheNameField(U"ANN"));
    ASSERT_NO_FATAL_FAILURE(PressEnterForAnAnswer());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_FALSE(LeftForTheTitle());
    ExpectErrorLine(c.line);
    // The player tries to change the name: one letter off, another on.
    kb::Tap(Key::Backspace);
    ASSERT_FALSE(driver->Tick(2));
    kb::Type(U"Z");
    ASSERT_FALSE(driver->Tick());
    ASSERT_NO_FATAL_FAILURE(PressEnterForAnAnswer());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].size(), 32u);
    if (c.locked) {
      EXPECT_EQ(keys[1], keys[0]) << "the same score once more, under the key it went with first";
      EXPECT_EQ(bodies[1], bodies[0]);
      EXPECT_NE(bodies[1].find("\"ANN\""), std::string::npos) << bodies[1];
    } else {
      EXPECT_NE(keys[1], keys[0]) << "another name is another score";
      EXPECT_NE(bodies[1].find("\"ANZ\""), std::string::npos) << bodies[1];
    }
    EXPECT_TRUE(LeftForTheTitle());
    server.reset();
    driver.reset();
    game.reset();
  }
}

TEST_F(HostileServer, AnExpiredTokenIsReplacedAndTheScoreResentOnce) {
  std::mutex mu;
  std::vector<std::string> tokens, keys;
  ServeLoginAndEmptyList();
  server->OnPost("/score", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard lock(mu);
    tokens.push_back(q.get_header_value("Token"));
    keys.push_back(q.get_header_value("Idempotency-Key"));
    r.status = tokens.back() == "tok-1" ? 401 : 201;
  });
  Serve();
  StartGame(at);
  ASSERT_NO_FATAL_FAILURE(ToTheNameField(U"ANN"));
  ASSERT_NO_FATAL_FAILURE(PressEnterForAnAnswer());
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(tokens, (std::vector<std::string>{"tok-1", "tok-2"}));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], keys[0]);
  EXPECT_TRUE(LeftForTheTitle());
  EXPECT_EQ(Scores().Token(), "tok-2");
}

TEST_F(HostileServer, EnterSendsNothingWhileASubmissionIsOnItsWay) {
  std::atomic<int> posts{0};
  ServeLoginAndEmptyList();
  server->OnPost("/score", [&](const httplib::Request&, httplib::Response& r) {
    posts++;
    HoldBack();
    r.status = 201;
  });
  Serve();
  StartGame(at);
  ASSERT_NO_FATAL_FAILURE(ToTheNameField(U"ANN"));
  for (int i = 0; i < 3; i++) {
    kb::Tap(Key::Enter);
    ASSERT_FALSE(driver->Tick(2));
    for (int w = 0; w < 500 && posts == 0; w++) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(posts, 1);
  EXPECT_FALSE(LeftForTheTitle());
  release = true;
  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(1));
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(LeftForTheTitle());
}

}  // namespace
}  // namespace quelar
