// Run tickets and proven scores: a game played on the ticket's seed and sent with its replay is
// played again by the server, and only a record the game's loop can make, of the score claimed,
// within the ticket's age, is proven. The routes run on the test's thread (DirectServer), where
// a proof runs at once; the real server proves in the background over HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "direct_request.h"
#include "direct_server.h"
#include "loop_game.h"
#include "proof.h"
#include "raw_client.h"
#include "server_fixture.h"
#include "storage/storage.h"

namespace quelar::server {
namespace {

using boost::asio::ip::make_address;
using testing::PlayLikeTheLoop;

using testing::Read;
using testing::Reply;
using testing::Request;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kHourUs = 3'600'000'000LL;

// A submission as the game sends it: the score the replay records, then its ticket and replay.
std::string ScoreWithReplay(const sim::Replay& r, const std::string& ticket, long long extra_hits = 0) {
  std::string body =
      testing::ScoreBody(static_cast<long long>(r.header.points) + 10 * extra_hits,
                         static_cast<long long>(r.header.hits) + extra_hits, r.header.durationNanos, "ACE");
  body.pop_back();
  return body + ",\"ticket\":\"" + ticket + "\",\"replay\":\"" + EncodeBase64(sim::WriteReplay(r)) + "\"}";
}

// A server on the test's thread with the account "pilot", its lines kept in a file.
class World {
 public:
  explicit World(ServerConfig config = {}) : log_(std::tmpfile()) {
    auto storage = storage::OpenSqliteStorage(":memory:");
    storage->PutUser("pilot", CheapHasher().hash("correct horse"), false);
    user_id = storage->FindUser("pilot")->id;
    server = std::make_unique<DirectServer>(config, std::move(storage), CheapHasher(), log_);
    token = Send(Request("POST", "/api/v1/login", testing::LoginBody("pilot", "correct horse"))).body;
  }
  ~World() {
    server.reset();
    std::fclose(log_);
  }

  Reply Send(const std::string& request) { return Read(server->Answer(request, make_address("192.0.2.7"))); }

  // A ticket issued `age_us` ago, put straight into the storage: one from POST /run would make
  // the test wait as long as the game it proves.
  std::string OldTicket(std::uint64_t seed, std::int64_t age_us) {
    std::string ticket = "ticket-" + std::to_string(++tickets_);
    server->storage().AddTicket(user_id, ticket, static_cast<std::int64_t>(seed), Now() - age_us,
                                Now() - 100 * kHourUs);
    return ticket;
  }

  Reply Submit(const std::string& body) { return Send(Request("POST", "/api/v1/score", body, token)); }
  nlohmann::json List() { return nlohmann::json::parse(Send(Request("GET", "/api/v1/score/alpha2", "")).body); }
  std::string Log() {
    server->FlushLog();
    std::fflush(log_);
    std::rewind(log_);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log_)) > 0;) out.append(buf, n);
    return out;
  }

  std::unique_ptr<DirectServer> server;
  std::string token;
  std::int64_t user_id = 0;

 private:
  std::FILE* log_;
  int tickets_ = 0;
};

// The proven entries of a list, by id.
std::vector<std::int64_t> ProvenIds(const nlohmann::json& list) {
  std::vector<std::int64_t> ids;
  for (const auto& e : list) {
    if (e.contains("verified")) {
      EXPECT_EQ(e["verified"], true);
      ids.push_back(e["id"].get<std::int64_t>());
    }
  }
  return ids;
}

TEST(RunRoute, HandsOutTicketsUpToTheAccountsLimit) {
  ServerConfig config;
  config.run_per_minute = 3;
  World w(config);
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // The game asks without a body; a Content-Length of 0 is the same request.
    Reply r = w.Send(i == 0 ? "POST /api/v1/run HTTP/1.1\r\nHost: x\r\nToken: " + w.token + "\r\n\r\n"
                            : Request("POST", "/api/v1/run", "", w.token));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
    auto j = nlohmann::json::parse(r.body);
    ASSERT_TRUE(j["ticket"].is_string() && j["seed"].is_number_unsigned()) << r.body;
    const std::string ticket = j["ticket"];
    EXPECT_LE(ticket.size(), 64u);
    EXPECT_TRUE(IsAcceptableTicket(ticket));
    for (const auto& other : seen) EXPECT_NE(ticket, other);
    seen.push_back(ticket);
  }
  Reply over = w.Send(Request("POST", "/api/v1/run", "", w.token));
  EXPECT_EQ(over.status, 429);
  EXPECT_NE(over.head.find("Retry-After: "), std::string::npos);
  EXPECT_EQ(w.Send(Request("POST", "/api/v1/run", "")).status, 401);
  EXPECT_EQ(w.Send(Request("POST", "/api/v1/run", "", std::string(64, 'a'))).status, 401);

  // A replay of a --max-run game fits the score route's own bound; other routes keep theirs.
  const std::size_t bound = ScoreBodyBytes(config.max_run_ns);
  EXPECT_GT(bound, 4u * 1024 * 1024);
  EXPECT_EQ(w.Send(Request("POST", "/api/v1/score", std::string(bound + 1, ' '), w.token)).status, 413);
  EXPECT_EQ(w.Send(Request("POST", "/api/v1/score", std::string(64 * 1024, ' '), w.token)).status, 400);
  EXPECT_EQ(w.Send(Request("POST", "/api/v1/login", std::string(64 * 1024, ' '))).status, 413);
}

TEST(Proof, OnlyAnHonestRunOfTheTicketsSeedWithinItsAgeIsProven) {
  World w;
  const std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  const sim::Replay honest = PlayLikeTheLoop(seed);
  ASSERT_GT(honest.ticks.size(), 600u) << "the scripted pilot should last ten seconds";
  const std::int64_t run_us = honest.ticks.back().clockMicros - honest.header.startMicros;

  const std::string honest_ticket = w.OldTicket(seed, run_us + 60'000'000);
  ASSERT_EQ(w.Submit(ScoreWithReplay(honest, honest_ticket)).status, 201);
  auto proven = ProvenIds(w.List());
  ASSERT_EQ(proven.size(), 1u) << w.Log();
  EXPECT_NE(w.Log().find("proof: score " + std::to_string(proven[0]) + " proven"), std::string::npos);

  // The pilot never fires: the meteors it shot are not shot.
  ASSERT_GT(honest.header.hits, 0u);
  sim::Replay flipped = honest;
  for (auto& t : flipped.ticks) t.answers &= ~(1u << static_cast<int>(sim::Query::Fire));
  sim::Replay undrawn = honest;
  for (std::size_t i = 100; i < 106; ++i) undrawn.ticks[i].draws = 0;
  sim::Replay foreign = honest;
  foreign.header.family = "pdp11-chipmunk-0.1";

  struct Case {
    const char* what;
    sim::Replay replay;
    std::string ticket;
    long long extra_hits;
    const char* logged;
  };
  const Case cases[] = {
      {"another seed", PlayLikeTheLoop(seed + 1), w.OldTicket(seed, run_us + 60'000'000), 0,
       "seed is not the ticket's"},
      {"a used ticket", honest, honest_ticket, 0, "its ticket is unknown, used or expired"},
      {"a run longer than the ticket's age", honest, w.OldTicket(seed, run_us / 2), 0, "longer than its ticket is old"},
      {"a changed tick", flipped, w.OldTicket(seed, run_us + 60'000'000), 0, "not proven"},
      {"a missing draw", undrawn, w.OldTicket(seed, run_us + 60'000'000), 0, "not proven"},
      {"claimed points that differ", honest, w.OldTicket(seed, run_us + 60'000'000), 1,
       "records another score than the one sent"},
      {"another build family", foreign, w.OldTicket(seed, run_us + 60'000'000), 0, "not proven: recorded on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = w.Log().size();
    ASSERT_EQ(w.Submit(ScoreWithReplay(c.replay, c.ticket, c.extra_hits)).status, 201);
    EXPECT_NE(w.Log().substr(before).find(c.logged), std::string::npos) << w.Log().substr(before);
    EXPECT_EQ(ProvenIds(w.List()), proven);
  }
  // Another family is "cannot verify here", not "cheated": its state says so.
  auto listed = w.server->storage().ListScores({}, 100);
  int cannot = 0;
  for (const auto& s : listed) {
    auto run = w.server->storage().RunOf(s.score.id);
    if (run && run->score.proof == storage::kCannotVerify) ++cannot;
  }
  EXPECT_EQ(cannot, 1);
}

// Whether the game was paused as each tick of a replay began.
std::vector<bool> PausedAtEachTick(const sim::Replay& r) {
  sim::Simulation game(std::make_shared<sim::HeldRotation>(sim::HeldRotation{r.header.heldLeft, r.header.heldRight}),
                       platform::Instant{r.header.startMicros * 1000}, r.header.seed);
  std::vector<bool> paused;
  for (const auto& t : r.ticks) {
    paused.push_back(game.paused);
    for (std::uint32_t i = 0; i < t.draws; ++i) game.Drawn();
    sim::RecordedControls controls(t);
    game.Update(controls, platform::Instant{t.clockMicros * 1000});
  }
  return paused;
}

// A replay file of the source tree.
Result<sim::Replay> ReadReplayFile(const std::string& path) {
  std::ifstream in(std::string(QUELAR_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return sim::ReadReplay(bytes);
}

// The golden games were recorded by the game scene itself, with a pause and a frame rate that now
// drops a draw and now draws twice, but started without the title's fade-in: given one, every
// other check passes them.
TEST(Proof, GamesRecordedByTheGameSceneKeepTheLoopsTiming) {
  for (const char* name : {"thrust-fire.qrp", "thrust-fire-pause.qrp"}) {
    SCOPED_TRACE(name);
    auto read = ReadReplayFile("tests/sim/golden/" + std::string(name));
    ASSERT_FALSE(read.err) << read.err.Message();
    sim::Replay r = read.value;
    const auto paused = PausedAtEachTick(r);
    EXPECT_NE(CheckTiming(r, paused).find("before the fade-in could end"), std::string::npos);
    r.header.startMicros -= 20 * 16'667;
    r.ticks[0].draws = 5;
    EXPECT_EQ(CheckTiming(r, paused), "");
  }
}

// Games played in the window under Xvfb (the real loop, through the title's fade-in, xdotool's
// keys, on a loaded machine), each with a pause, the second with its process stopped twice for
// 0.7 s (stalls, then catch-up bursts). They keep every check, and the server proves them. Made again
// when the rules change, by `make window-games`.
TEST(Proof, GamesPlayedInTheWindowAreProven) {
  World w;
  std::size_t played = 0;
  struct Kept {
    const char* name;
    bool stalled;  // a gap of the clock of 0.6 s or more in play, which the loop catches up
  } kept[] = {{"window-game.qrp", false}, {"window-game-stalls.qrp", true}};
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.name);
    auto read = ReadReplayFile("tests/server/data/" + std::string(k.name));
    ASSERT_FALSE(read.err) << read.err.Message();
    const sim::Replay& game = read.value;
    ASSERT_EQ(sim::CannotPlayHere(game.header), "") << "record it again: make window-games";
    const auto paused = PausedAtEachTick(game);
    // A game recorded again keeps what it is here for, or it proves less than it seems to.
    std::int64_t longestPlayGap = 0;
    for (std::size_t i = 1; i < game.ticks.size(); ++i) {
      if (!paused[i])
        longestPlayGap = std::max(longestPlayGap, game.ticks[i].clockMicros - game.ticks[i - 1].clockMicros);
    }
    EXPECT_NE(std::find(paused.begin(), paused.end(), true), paused.end()) << "no pause";
    EXPECT_EQ(longestPlayGap >= 600'000, k.stalled) << longestPlayGap << " µs";
    EXPECT_EQ(CheckTiming(game, paused), "");
    const std::int64_t span = game.ticks.back().clockMicros - game.header.startMicros;
    ASSERT_EQ(w.Submit(ScoreWithReplay(game, w.OldTicket(game.header.seed, span + 5'000'000))).status, 201);
    EXPECT_EQ(ProvenIds(w.List()).size(), ++played) << w.Log();
  }
}

// The loop's timing has one definition, which the window's loop, the scenes' fade and the proof
// read alike: whatever it says, an honest game of a loop that keeps it is proven, and the proof
// holds a record to it (a game of another loop's timing is refused by the game's own).
TEST(Proof, TheTimingAGameIsHeldToIsTheOneItsLoopKeeps) {
  struct Case {
    const char* what;
    sim::LoopTiming loop;
  } cases[] = {
      {"the game's", sim::gameLoop},
      {"a shorter fade", {60, 4, 12}},
      {"at most 3 ticks a frame", {60, 3, 20}},
      {"a longer fade and bursts of 6", {60, 6, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::Replay r = PlayLikeTheLoop(0x5EED, testing::UsualFrames, 0, 1, c.loop);
    ASSERT_GT(r.ticks.size(), 600u);
    const auto paused = PausedAtEachTick(r);
    EXPECT_EQ(CheckTiming(r, paused, c.loop), "");
    if (c.loop.fadeTicks != sim::gameLoop.fadeTicks || c.loop.maxTicksPerFrame != sim::gameLoop.maxTicksPerFrame) {
      EXPECT_NE(CheckTiming(r, paused), "");
    }
  }
}

// A window game of the previous rules (version 1, recorded when a replay named its processor and
// the engine's package) says what it says: its score is kept, unproven, never refused.
TEST(Proof, AGameOfThePreviousRulesIsKeptUnprovenNeverRefused) {
  World w;
  auto read = ReadReplayFile("tests/server/data/previous/window-game-v1.qrp");
  ASSERT_FALSE(read.err) << read.err.Message();
  const sim::Replay& game = read.value;
  ASSERT_EQ(game.header.simVersion, 1);
  const std::int64_t span = game.ticks.back().clockMicros - game.header.startMicros;
  ASSERT_EQ(w.Submit(ScoreWithReplay(game, w.OldTicket(game.header.seed, span + 5'000'000))).status, 201);
  EXPECT_NE(w.Log().find("not proven: recorded by rules of version 1"), std::string::npos) << w.Log();
  const auto listed = w.List();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["points"], game.header.points);
  EXPECT_TRUE(ProvenIds(listed).empty());
  auto stored = w.server->storage().ListScores({}, 10);
  ASSERT_EQ(stored.size(), 1u);
  auto run = w.server->storage().RunOf(stored[0].score.id);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->score.proof, storage::kCannotVerify);
}

// A game left paused for hours, or paused while the machine slept for more than a day, keeps its
// pause in one tick of its record, and is proven like any other (by a server whose tickets live as
// long as the pause).
TEST(Proof, AGamePausedForAnyTimeIsProven) {
  ServerConfig config;
  config.max_run_ns = 2 * 24 * kHourUs * 1000;
  World w(config);
  constexpr std::int64_t kHour = 3600 * 1'000'000LL;
  struct Case {
    const char* what;
    testing::LoopPause pause;
  } cases[] = {
      {"seven hours paused", {300, 7 * kHour}},
      {"paused through 30 hours asleep", {300, 30 * kHour, 30 * kHour}},
  };
  std::size_t proven = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::Replay r = PlayLikeTheLoop(0xCAFE, testing::UsualFrames, 0, 1, sim::gameLoop, c.pause);
    // Of the paused ticks, the record keeps the one after the still picture's draw and the one
    // that resumed (one and the same when the machine woke up to resume).
    const auto paused = PausedAtEachTick(r);
    EXPECT_LE(std::count(paused.begin(), paused.end(), true), 2);
    const std::int64_t span = r.ticks.back().clockMicros - r.header.startMicros;
    ASSERT_GT(span, c.pause.away_us);
    ASSERT_EQ(w.Submit(ScoreWithReplay(r, w.OldTicket(0xCAFE, span + 5'000'000))).status, 201);
    EXPECT_EQ(ProvenIds(w.List()).size(), ++proven) << w.Log();
  }
}

TEST(Proof, TheLoopsTimingIsCheckedFrameByFrame) {
  const sim::Replay honest = PlayLikeTheLoop(7);
  const std::vector<bool> running(honest.ticks.size(), false);
  ASSERT_EQ(CheckTiming(honest, running), "");

  auto with = [&](auto change) {
    sim::Replay r = honest;
    change(r);
    return r;
  };
  const std::size_t mid = honest.ticks.size() / 2;
  struct Case {
    const char* what;
    sim::Replay replay;
    const char* why;
  };
  const Case cases[] = {
      {"a missing draw", with([&](sim::Replay& r) {
         for (std::size_t i = mid; i < mid + 5; ++i) r.ticks[i].draws = 0;
       }),
       "more than 4 ticks ran between two draws"},
      {"a clock that goes back",
       with([&](sim::Replay& r) { r.ticks[mid].clockMicros = r.ticks[mid - 1].clockMicros - 1; }),
       "a clock reading goes back"},
      {"no fade-in", with([&](sim::Replay& r) { r.header.startMicros = r.ticks[0].clockMicros - 16'667; }),
       "before the fade-in could end"},
      {"a fade-in without its draws", with([&](sim::Replay& r) { r.ticks[0].draws = 1; }),
       "the fade-in drew the game too rarely"},
      // Slow motion: every frame a tenth of a second, one tick each.
      {"a stall that runs one tick",
       PlayLikeTheLoop(
           7, [](int) { return 100'000; }, 1),
       "a stall ran fewer ticks than its backlog held"},
      // Fast forward: 4 ticks on every frame of a 60 Hz display.
      {"a burst without a backlog",
       PlayLikeTheLoop(
           7, [](int) { return 16'667; }, 4),
       "a frame ran more ticks than its time allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(CheckTiming(c.replay, std::vector<bool>(c.replay.ticks.size(), false)).find(c.why), std::string::npos);
  }
  // A game lost in the middle of a stall's catch-up runs no tick after the one that ended it, so
  // its last frame holds fewer ticks than its backlog; that is honest.
  sim::Replay lostInABurst = honest;
  for (std::size_t i = 1; i < lostInABurst.ticks.size(); ++i) {
    if (lostInABurst.ticks[i].draws > 0 &&
        lostInABurst.ticks[i].clockMicros - lostInABurst.ticks[i - 1].clockMicros > 150'000) {
      lostInABurst.ticks.resize(i + 1);
      break;
    }
  }
  ASSERT_LT(lostInABurst.ticks.size(), honest.ticks.size());
  EXPECT_EQ(CheckTiming(lostInABurst, std::vector<bool>(lostInABurst.ticks.size(), false)), "");
  // A paused game draws its still picture once and no more: no draw is owed while it lasts.
  sim::Replay paused = with([&](sim::Replay& r) {
    for (std::size_t i = mid; i < mid + 30; ++i) r.ticks[i].draws = 0;
  });
  std::vector<bool> pausing = running;
  for (std::size_t i = mid; i < mid + 30; ++i) pausing[i] = true;
  EXPECT_EQ(CheckTiming(paused, pausing), "");
}

TEST(Proof, RequireReplayListsOnlyProvenScoresAndTheirReplaysAreServed) {
  ServerConfig config;
  config.require_replay = true;
  World w(config);
  ASSERT_EQ(w.Submit(testing::RunOf(3, "CLAIM")).status, 201);
  const sim::Replay honest = PlayLikeTheLoop(42);
  ASSERT_EQ(w.Submit(ScoreWithReplay(honest, w.OldTicket(42, kHourUs))).status, 201);
  ASSERT_EQ(w.Submit(ScoreWithReplay(honest, w.OldTicket(43, kHourUs))).status, 201);  // another seed
  auto list = w.List();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const std::int64_t id = list[0]["id"];
  EXPECT_EQ(list[0]["verified"], true);
  EXPECT_EQ(list[0]["points"], honest.header.points);

  const std::string path = "/api/v1/replay/" + std::to_string(id);
  Reply got = w.Send(Request("GET", path, ""));
  ASSERT_EQ(got.status, 200);
  EXPECT_NE(got.head.find("Content-Type: application/octet-stream"), std::string::npos);
  auto bytes = sim::WriteReplay(honest);
  EXPECT_EQ(got.body, std::string(bytes.begin(), bytes.end()));
  std::smatch tag;
  ASSERT_TRUE(std::regex_search(got.head, tag, std::regex("ETag: (\"[^\"]+\")")));
  EXPECT_EQ(w.Send(Request("GET", path, "", "", "If-None-Match: " + tag[1].str() + "\r\n")).status, 304);

  // Scores that are not listed proven have no replay to serve, whatever their id.
  for (std::int64_t other : {id - 1, id + 1, std::int64_t{999}})
    EXPECT_EQ(w.Send(Request("GET", "/api/v1/replay/" + std::to_string(other), "")).status, 404) << other;
  for (const char* bad : {"/api/v1/replay/", "/api/v1/replay/01", "/api/v1/replay/x1", "/api/v1/replay/-1"})
    EXPECT_EQ(w.Send(Request("GET", bad, "")).status, 404) << bad;
  // A hidden score's replay is not served, even before the lists are rebuilt.
  ASSERT_TRUE(w.server->storage().SetScoreHidden(id, true, "test", Now()));
  EXPECT_EQ(w.Send(Request("GET", path, "")).status, 404);
}

// The routes with a proof runner that is full until the test frees it: the score waits unproven,
// everything else is answered at once, and the next round proves it.
TEST(ProofQueue, AScoreThatFindsTheQueueFullWaitsAndALaterRoundProvesIt) {
  ASSERT_TRUE(InitCrypto());
  ServerConfig config;
  auto storage = storage::OpenSqliteStorage(":memory:");
  storage->PutUser("pilot", CheapHasher().hash("correct horse"), false);
  const std::int64_t user = storage->FindUser("pilot")->id;
  TopList top(config.list_size, config.versions);
  std::FILE* out = std::tmpfile();
  Log log(out);
  bool full = true;
  int refused = 0;
  auto at_once = [](std::function<void()> job) {
    job();
    return true;
  };
  Routes routes(config, *storage, top, log, CheapHasher(),
                {[](std::function<void()> job, const std::string&) {
                   job();
                   return true;
                 },
                 at_once,
                 [&](std::function<void()> job) {
                   if (full) return ++refused, false;
                   job();
                   return true;
                 }});
  routes.Start();
  const FrontLimits limits = WithRouteBodies(config.front, config.max_run_ns);
  auto send = [&](const std::string& request) {
    return Read(AnswerInMemory(request, make_address("192.0.2.7"), limits, {},
                               [&](const HttpRequest& q, const Respond& r) { routes.Handle(q, r); }));
  };
  const std::string token = send(Request("POST", "/api/v1/login", testing::LoginBody("pilot", "correct horse"))).body;
  const sim::Replay game = PlayLikeTheLoop(5);
  storage->AddTicket(user, "aged", 5, Now() - kHourUs, Now() - 100 * kHourUs);
  ASSERT_EQ(send(Request("POST", "/api/v1/score", ScoreWithReplay(game, "aged"), token)).status, 201);
  EXPECT_EQ(refused, 1);

  auto list = nlohmann::json::parse(send(Request("GET", "/api/v1/score/alpha2", "")).body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].contains("verified")) << list.dump();
  EXPECT_EQ(send(Request("POST", "/api/v1/run", "", token)).status, 201);
  EXPECT_EQ(send(Request("POST", "/api/v1/score", testing::RunOf(2, "OTHER"), token)).status, 201);

  full = false;
  routes.ProveWaiting();
  list = nlohmann::json::parse(send(Request("GET", "/api/v1/score/alpha2", "")).body);
  EXPECT_EQ(ProvenIds(list).size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["points"], game.header.points);
  // Proven once: a later round has nothing left to do.
  full = true;
  routes.ProveWaiting();
  EXPECT_EQ(refused, 1);
  std::fclose(out);
}

// The real server proves in the background, on its own pool, and the list marks what it proved.
TEST(ProofOverHttps, TheServerProvesARealRunInTheBackground) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakePki(dir.path));
  const std::string db = dir.path + "/scores.db";
  ASSERT_EQ(testing::AddUser(db, "pilot", "correct horse battery"), 0);
  testing::ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, db, {"--proof-workers", "1", "--proof-queue", "2", "--max-large-bodies", "1"}));
  auto c = testing::Client(dir.path, server.port);
  const std::string token = testing::Login(*c, "pilot", "correct horse battery");
  ASSERT_FALSE(token.empty());

  // A ticket as the game asks for it; the games below are proven on tickets as old as they are,
  // put into the database beside the server.
  auto run = c->Post("/api/v1/run", httplib::Headers{{"Token", token}}, "", "text/plain");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 201);
  auto side = storage::OpenSqliteStorage(db);
  const std::int64_t user = side->FindUser("pilot")->id;
  constexpr int kRuns = 3;
  for (int i = 0; i < kRuns; ++i) {
    side->AddTicket(user, "aged-" + std::to_string(i), 1000 + i, Now() - kHourUs, Now() - 100 * kHourUs);
    auto r = c->Post("/api/v1/score", httplib::Headers{{"Token", token}},
                     ScoreWithReplay(PlayLikeTheLoop(1000 + i), "aged-" + std::to_string(i)), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::int64_t> proven;
  while (std::chrono::steady_clock::now() < deadline) {
    auto l = c->Get("/api/v1/score/alpha2");
    ASSERT_TRUE(l && l->status == 200);
    proven = ProvenIds(nlohmann::json::parse(l->body));
    if (proven.size() == kRuns) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(proven.size(), static_cast<std::size_t>(kRuns)) << server.Log();
  auto replay = c->Get("/api/v1/replay/" + std::to_string(proven[0]));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 200);
  EXPECT_EQ(replay->get_header_value("Content-Type"), "application/octet-stream");
  auto read =
      sim::ReadReplay(std::span(reinterpret_cast<const std::uint8_t*>(replay->body.data()), replay->body.size()));
  EXPECT_FALSE(read.err);

  // A score body past the small bound holds one of the places for large bodies while it arrives:
  // with the only place taken, the next large one is 503 before any of it is read, and a small
  // one is served as ever.
  testing::RawClient slow, next;
  ASSERT_TRUE(slow.Connect(server.port, "127.0.0.2", dir.path + "/ca.pem"));
  ASSERT_TRUE(next.Connect(server.port, "127.0.0.3", dir.path + "/ca.pem"));
  const std::string head =
      "POST /api/v1/score HTTP/1.1\r\nHost: x\r\nToken: " + token + "\r\nContent-Length: 100000\r\n\r\n";
  ASSERT_TRUE(slow.Send(head + "{"));
  auto small = c->Get("/api/v1/score/alpha2");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  ASSERT_TRUE(next.Send(head));
  const std::string busy = next.ReadResponse(std::chrono::seconds(5));
  EXPECT_EQ(busy.substr(0, 12), "HTTP/1.1 503") << busy;
  EXPECT_NE(busy.find("Retry-After: "), std::string::npos) << busy;
}

}  // namespace
}  // namespace quelar::server
