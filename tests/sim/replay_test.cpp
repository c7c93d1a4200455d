// Replay files: what is written reads back the same, damaged files are refused with one line, and
// the golden replays (made by the game itself) play to their recorded end exactly.
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sim/simulation.h"
#include "sim/trace.h"

namespace quelar::sim {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const char* const goldens[] = {"thrust-fire.qrp", "thrust-fire-pause.qrp"};

Replay golden(const char* name) {
  auto bytes = readFile(std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/" + name);
  auto r = ReadReplay(bytes);
  EXPECT_FALSE(r.err) << name << ": " << r.err.Message();
  return r.value;
}

// Played twice in one process: nothing a game leaves behind (identifiers, the engine's state)
// may change the next one.
TEST(GoldenReplay, PlaysToItsRecordedEndExactlyAlsoAsTheSecondGame) {
  for (const char* name : goldens) {
    SCOPED_TRACE(name);
    Replay r = golden(name);
    ASSERT_EQ(CannotPlayHere(r.header), "") << "remake the golden replays (make golden-replays) for these rules";
    ASSERT_GT(r.ticks.size(), 600u);
    for (int round = 0; round < 2; round++) {
      ReplayOutcome got = PlayReplay(r);
      EXPECT_TRUE(got.Matches(r)) << "round " << round << ": " << got.score.Points << " points, " << got.score.Hit
                                  << " hits, " << got.ticks << " ticks";
    }
  }
}

// Fire is held through most of a golden game and the gun takes a shot when it can, so a fire
// answer taken away often costs no hit: the game's state parts at once all the same, within the
// line of the trace that follows. The thruster's one press taken away gives another result.
TEST(GoldenReplay, OneFlippedInputGivesAnotherGame) {
  const Replay kept = golden(goldens[0]);
  auto traceOf = [](const Replay& r) {
    std::vector<uint64_t> trace;
    PlayReplay(r, [&](uint32_t tick, Simulation& game) {
      if (tick % traceTicks == 0) trace.push_back(StateHash(game));
    });
    return trace;
  };
  const std::vector<uint64_t> keptTrace = traceOf(kept);
  for (Query q : {Query::Fire, Query::ThrustJustPressed}) {
    SCOPED_TRACE(static_cast<int>(q));
    size_t at = 0;
    while (at < kept.ticks.size() && !kept.ticks[at].Answer(q)) at++;
    ASSERT_LT(at, kept.ticks.size());
    Replay r = kept;
    r.ticks[at].answers ^= 1u << static_cast<int>(q);
    const std::vector<uint64_t> trace = traceOf(r);
    size_t parted = 0;
    while (parted < trace.size() && parted < keptTrace.size() && trace[parted] == keptTrace[parted]) parted++;
    // The first line after the flipped tick (lines are at ticks 60, 120, ... counted from 1).
    EXPECT_EQ(parted, at / traceTicks) << "flipped on the record's tick " << at;
    if (q == Query::ThrustJustPressed) EXPECT_FALSE(PlayReplay(r).Matches(r));
  }
}

Replay sample() {
  Replay r;
  r.header.family = BuildFamily();
  r.header.gameVersion = "quelar 9.9.9";
  r.header.seed = 0xfeedfacecafebeefull;
  r.header.startMicros = 123456789;
  r.header.heldRight = true;
  r.header.inputMode = 1;
  r.header.points = 4321;
  r.header.hits = 7;
  r.header.durationNanos = 41'000'000'000;
  int64_t clock = r.header.startMicros;
  for (int i = 0; i < 3000; i++) {
    // The gaps a live loop makes: the fade-in, ticks of one burst, a stall, jitter both ways.
    clock += i == 0 ? 362176 : i % 50 == 0 ? 0 : i % 77 == 0 ? 3 * 16667 + 1234 : 16600 + i % 131;
    r.ticks.push_back(
        TickRecord{static_cast<uint16_t>(i % 97 == 0 ? 0x8001 : 0), clock, static_cast<uint32_t>(i % 5 == 0 ? 2 : 1)});
  }
  return r;
}

TEST(ReplayFile, ReadsBackWhatWasWritten) {
  Replay r = sample();
  auto bytes = WriteReplay(r);
  auto back = ReadReplay(bytes);
  ASSERT_FALSE(back.err) << back.err.Message();
  EXPECT_TRUE(back.value == r);
  // A pause as long as a player likes: a year between two ticks.
  for (size_t i = 2000; i < r.ticks.size(); i++) r.ticks[i].clockMicros += 365ll * 86400 * 1'000'000;
  back = ReadReplay(WriteReplay(r));
  ASSERT_FALSE(back.err) << back.err.Message();
  EXPECT_TRUE(back.value == r);
}

TEST(ReplayFile, DamagedFilesAreRefusedWithOneLine) {
  const std::vector<uint8_t> good = WriteReplay(sample());
  auto withPayloadByte = [&](size_t fromEnd, uint8_t x) {
    auto b = good;
    b[b.size() - fromEnd] ^= x;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"another file", {'P', 'K', 3, 4, 0, 0, 0, 0}},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"records cut short", std::vector<uint8_t>(good.begin(), good.end() - 5)},
      {"records run on",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"a byte of the records changed", withPayloadByte(10, 0x5a)},
      {"last byte of the records changed", withPayloadByte(1, 0xff)},
      {"a clock reading goes back",
       [&] {
         Replay r = sample();
         r.ticks[100].clockMicros = r.ticks[99].clockMicros - 1;
         return WriteReplay(r);
       }()},
      {"a clock reading past the clock's range",
       [&] {
         Replay r = sample();
         for (size_t i = 100; i < r.ticks.size(); i++) r.ticks[i].clockMicros += 4'000'000'000'000'000;
         return WriteReplay(r);
       }()},
      {"format version",
       [&] {
         auto b = good;
         b[4] = 9;
         return b;
       }()},
      {"starting state out of range",
       [&] {
         auto b = good;
         // magic 4, versions 4, family and game version with their lengths, seed 8, clock 8
         size_t at = 8 + 1 + good[8];
         at += 1 + good[at] + 16;
         b[at] = 0xff;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    auto r = ReadReplay(c.bytes);
    ASSERT_TRUE(r.err) << c.what;
    EXPECT_EQ(r.err.Message().find('\n'), std::string::npos) << c.what;
    EXPECT_NE(r.err.Message().find("not a replay"), std::string::npos) << c.what;
  }
}

TEST(ReplayFile, AnotherFamilyOrRulesVersionCannotBePlayedHere) {
  ReplayHeader h = sample().header;
  EXPECT_EQ(CannotPlayHere(h), "");
  ReplayHeader other = h;
  other.family = "riscv64 chipmunk 7.0.3";
  EXPECT_NE(CannotPlayHere(other), "");
  other = h;
  other.simVersion = simulationVersion + 1;
  EXPECT_NE(CannotPlayHere(other), "");
}

}  // namespace
}  // namespace quelar::sim
