// The online list in the running game: the title shows what the real server holds, a game played
// to its end is submitted from the score screen, and a server that is down costs no more than an
// error line.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include <algorithm>
#include <chrono>

#include "audio/audio.h"
#include "game.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/resources.h"
#include "scene/scorelist.h"
#include "scores/scoreboard.h"
#include "sim/replay.h"
#include "support/game_fixture.h"
#include "support/online_support.h"
#include "support/shell_support.h"

namespace quelar {
namespace {

using platform::Key;
namespace kb = platform::scripted_keyboard;

class OnlineFlow : public testsupport::InProcessGame {
 protected:
  static scores::score Entry(const char* name, uint64_t points, int64_t seconds) {
    scores::score s;
    s.Name = name;
    s.Points = points;
    s.Duration = seconds * 1'000'000'000;
    s.Version = scores::scoreVersion;
    return s;
  }
  // On the score screen of a new high score: types the name and sends it, which leads back to
  // the title once the server has stored it.
  void SendUnder(const char32_t* name) {
    ASSERT_NO_FATAL_FAILURE(TickWithAnswers(3));
    kb::Type(name);
    ASSERT_FALSE(driver->Tick());
    kb::Tap(Key::Enter);
    ASSERT_FALSE(driver->Tick(2));
    ASSERT_NO_FATAL_FAILURE(TickUntilItLeavesFor("TitleScene"));
  }
};

TEST_F(OnlineFlow, TitleShowsTheListTheServerHolds) {
  testsupport::RealScoreServer server;
  auto login = scores::Login(server.Settings());
  ASSERT_TRUE(login.outcome.ok()) << server.Log();
  for (auto [name, secs] : {std::pair{"ORION", 90}, std::pair{"VEGA", 30}, std::pair{"LYRA", 61}}) {
    auto sent = scores::Submit(server.Settings(), login.token, Entry(name, static_cast<uint64_t>(secs) * 100, secs),
                               scores::NewIdempotencyKey());
    ASSERT_TRUE(sent.ok()) << server.Log();
  }
  StartGame(server.Settings());
  TickWithAnswers(4);
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "title-online");
  testsupport::ExpectTextBand(px, 250, 315, 6, 20, {128, 128, 128}, "ONLINE caption");
  // Best first: ORION, LYRA, VEGA on baselines 350, 380, 410; nothing on the fourth line.
  std::string first = scene::FormatScoreLine(1, "ORION", 9000);
  testsupport::ExpectTextBand(px, 250, 350, static_cast<int>(first.size()), 20, {255, 255, 255}, "first entry");
  testsupport::ExpectTextBand(px, 250, 410, static_cast<int>(first.size()), 20, {255, 255, 255}, "third entry");
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * 1100 + x) * 4]; };
  int fourth = 0;
  for (int y = 421; y < 440; y++)
    for (int x = 250; x < 250 + 20 * 32; x++) fourth += at(x, y)[0] > 200 && at(x, y)[2] > 200;
  EXPECT_EQ(fourth, 0);
}

TEST_F(OnlineFlow, AFinishedGameIsSubmittedFromTheScoreScreen) {
  testsupport::RealScoreServer server;
  StartGame(server.Settings());
  ASSERT_FALSE(driver->Tick());
  PlayToTheScoreScreen();
  bool muted = audio::IsMuted();

  // The server holds no score yet, so any score earns a place and the name field shows.
  TickWithAnswers(3);
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "score-screen");
  testsupport::ExpectTextBand(px, 230, 283, 20, 32, {255, 0, 0}, "name field");

  // Typing an m types the letter; Backspace takes back a whole character, not one byte.
  kb::Type(U"Mim\u00e9");
  ASSERT_FALSE(driver->Tick());
  kb::Tap(Key::M);
  ASSERT_FALSE(driver->Tick());
  kb::Tap(Key::Backspace);
  ASSERT_FALSE(driver->Tick(2));  // a key counts as released on the tick after its press
  kb::Type(U"e!");
  ASSERT_FALSE(driver->Tick());
  EXPECT_EQ(audio::IsMuted(), muted) << "typing m in the name toggled mute";

  kb::Tap(Key::Enter);
  ASSERT_FALSE(driver->Tick(2));  // Enter counts on the tick it is released
  // A successful submission leads back to the title.
  ASSERT_NO_FATAL_FAILURE(TickUntilItLeavesFor("TitleScene"));
  EXPECT_TRUE(audio::PlayerFor("Mars.ogg")->IsPlaying());

  auto list = scores::FetchList(server.Settings());
  ASSERT_TRUE(list.outcome.ok()) << server.Log();
  ASSERT_TRUE(list.list && list.list->size() == 1) << server.Log();
  EXPECT_EQ(list.list->front().Name, "Mime!");
  EXPECT_EQ(list.list->front().Points, points);
}

// The title keeps a run ticket ready; the next game draws from its seed and the score goes with
// the ticket and the game's replay. The ticket serves that one game: without a new one the next
// game plays on a seed of its own and its score goes unproven.
TEST_F(OnlineFlow, AGameOnATicketPlaysItsSeedAndItsScoreCarriesTicketAndReplay) {
  auto pki = testsupport::MakeTestPKI();
  testsupport::ScriptedServer server(pki);
  std::mutex mu;
  int tickets = 0;
  std::vector<std::string> bodies;
  server.OnPost("/login", [](const httplib::Request&, httplib::Response& r) { r.set_content("tok-1", "text/plain"); });
  server.OnGet("/score/alpha2",
               [](const httplib::Request&, httplib::Response& r) { r.set_content("[]", "application/json"); });
  server.OnPost("/run", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard lock(mu);
    if (q.get_header_value("Token") != "tok-1") {
      r.status = 401;
    } else if (++tickets == 1) {
      r.status = 201;
      r.set_content(R"({"ticket":"t-1","seed":12345})", "application/json");
    } else {
      r.status = 503;  // the storage is away: no ticket for the next game
    }
  });
  server.OnPost("/score", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard lock(mu);
    bodies.push_back(q.body);
    r.status = 201;
  });
  server.Start();

  auto playAndSubmit = [&](uint64_t* seed, std::string* ticket) {
    kb::Tap(Key::Space);
    ASSERT_FALSE(driver->Tick());
    ASSERT_NO_FATAL_FAILURE(TickThroughFade());
    auto* g = dynamic_cast<scene::gameScene*>(game->SceneManager()->Current());
    ASSERT_NE(g, nullptr);
    *seed = g->record.header.seed;
    *ticket = g->ticket;
    ASSERT_NO_FATAL_FAILURE(FinishTheGame());
    ASSERT_NO_FATAL_FAILURE(SendUnder(U"ANN"));
    ASSERT_NO_FATAL_FAILURE(TickThroughFade());
  };

  StartGame(testsupport::PatientSettings(server.BaseURL(), pki.caCert));
  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(4));  // the login, the list, then the ticket
  uint64_t seed = 0;
  std::string ticket;
  ASSERT_NO_FATAL_FAILURE(playAndSubmit(&seed, &ticket));
  EXPECT_EQ(seed, 12345u);
  EXPECT_EQ(ticket, "t-1");
  ASSERT_EQ(bodies.size(), 1u);
  auto sent = nlohmann::json::parse(bodies[0]);
  EXPECT_EQ(sent["points"], points);
  EXPECT_EQ(sent["ticket"], "t-1");
  EXPECT_EQ(sent["replay"], scores::Base64(sim::WriteReplay(record)));
  EXPECT_EQ(record.header.seed, 12345u);

  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(4));
  ASSERT_NO_FATAL_FAILURE(playAndSubmit(&seed, &ticket));
  EXPECT_GE(tickets, 2) << "a new ticket was asked for";
  EXPECT_NE(seed, 12345u) << "the used ticket served a second game";
  EXPECT_EQ(ticket, "");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].find("ticket"), std::string::npos) << bodies[1];
  EXPECT_EQ(bodies[1].find("replay"), std::string::npos) << bodies[1];
}

// The whole way of a proven score on the real server: the title's ticket, a game played on its
// seed by keys alone (so that the server's re-simulation reaches the same end), the submission
// with ticket and replay, the proof the server makes in the background, the list marking the
// entry, and its replay served as it was sent. The game runs at the pace of the wall clock, since
// the server holds its clock readings against the ticket's age.
TEST_F(OnlineFlow, AGameOnTheRealServersTicketIsProvenAndItsReplayServed) {
  testsupport::RealScoreServer server;
  StartGame(server.Settings());
  ASSERT_NO_FATAL_FAILURE(TickWithAnswers(4));
  // From the start on, one tick per 1/60 s of the wall clock and one draw per tick.
  const auto begun = std::chrono::steady_clock::now();
  int ticks = 0;
  auto paced = [&] {
    std::this_thread::sleep_until(begun + std::chrono::microseconds(++ticks * 16667));
    ASSERT_FALSE(driver->Tick());
    driver->Draw();
  };
  kb::Tap(Key::Space);
  for (int i = 0; i <= scene::transitionMaxCount + 1; i++) ASSERT_NO_FATAL_FAILURE(paced());
  auto* g = dynamic_cast<scene::gameScene*>(game->SceneManager()->Current());
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(g->ticket.empty()) << "no ticket from the server: " << server.Log();

  // Full thrust and a shot every 20 ticks until the ship is lost.
  kb::Press(Key::W);
  for (int t = 1; t <= 20000 && !g->recorded; t++) {
    if (t % 20 == 0) kb::Tap(Key::Space);
    ASSERT_NO_FATAL_FAILURE(paced());
  }
  kb::Release(Key::W);
  ASSERT_TRUE(g->recorded) << "the scripted ship outlived its script";
  const sim::Replay record = g->record;
  kb::Tap(Key::C);
  ASSERT_FALSE(driver->Tick());
  ASSERT_NO_FATAL_FAILURE(TickThroughFade());
  ASSERT_NO_FATAL_FAILURE(SendUnder(U"PROVEN"));

  // The proof runs in the background: the entry is marked once it is made.
  std::optional<scores::score> entry;
  for (int i = 0; i < 300 && !entry; i++) {
    auto list = scores::FetchList(server.Settings());
    ASSERT_TRUE(list.outcome.ok()) << server.Log();
    for (const auto& e : list.list.value_or(std::vector<scores::score>{})) {
      if (e.Name == "PROVEN" && e.Verified) entry = e;
    }
    if (!entry) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(entry) << "the score was not proven: " << server.Log();
  EXPECT_EQ(entry->Points, record.header.points);
  auto served = scores::FetchReplay(server.Settings(), entry->Id);
  ASSERT_TRUE(served.outcome.ok()) << server.Log();
  EXPECT_EQ(served.file, sim::WriteReplay(record));
  auto back = sim::ReadReplay(served.file);
  ASSERT_FALSE(back.err) << back.err.Message();
  EXPECT_TRUE(sim::PlayReplay(back.value).Matches(back.value));
}

TEST_F(OnlineFlow, WithTheServerDownTheScoreScreenSaysSoAndTheTitleStaysResponsive) {
  StartGame({"https://127.0.0.1:9/api/v1", "player0001", "pw", "", ""});
  ASSERT_FALSE(driver->Tick(30));
  PlayToTheScoreScreen();
  TickWithAnswers(3);
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "score-server-down");
  testsupport::ExpectTextBand(px, 120, 533, 43, 20, {255, 255, 255}, "error line");
  // Without a list there is no name entry, and Escape leaves.
  kb::Tap(Key::Escape);
  ASSERT_FALSE(driver->Tick(2));
  EXPECT_EQ(game->SceneManager()->TransitionCount(), scene::transitionMaxCount);
}

}  // namespace
}  // namespace quelar
