// The check of a replay as quelar-verify runs it: the golden games keep the traces kept beside
// them, one state bit that differs is found and named, and outputs are compared line by line.
#include "verify/verify.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "sim/replay.h"
#include "sim/simulation.h"
#include "sim/trace.h"

namespace quelar::verify {
namespace {

const std::string kGolden = std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/";
const char* const kGoldens[] = {"thrust-fire", "thrust-fire-pause"};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What Verify prints for a request, and its status.
std::pair<std::string, int> verified(const Request& request) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = Verify(request, "quelar-verify", out, err);
  std::rewind(out);
  std::string text;
  for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
  std::fclose(out);
  std::fclose(err);
  return {text, status};
}

TEST(Trace, TheGoldenGamesKeepTheirKeptTraces) {
  for (const char* name : kGoldens) {
    SCOPED_TRACE(name);
    auto [trace, status] = verified(Request{kGolden + name + ".qrp", true});
    ASSERT_EQ(status, 0) << trace;
    const std::string kept = readText(kGolden + name + ".trace");
    ASSERT_FALSE(kept.empty()) << "make golden-replays writes the traces beside the replays";
    EXPECT_EQ(FirstDifference(kept, trace), "");
    // A line a second of game, and one for the last tick.
    auto read = sim::ReadReplayFile(kGolden + name + ".qrp");
    ASSERT_FALSE(read.err);
    const size_t ticks = read.value.ticks.size();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), ticks / 60 + (ticks % 60 ? 1 : 0) + 2) << trace;
  }
}

// One bit of the state changed after one tick, as another machine's rounding would: the trace
// parts at that tick's line, and the fields name the tick and the field.
TEST(Trace, OneFlippedStateBitIsFoundAndNamed) {
  auto read = sim::ReadReplayFile(kGolden + "thrust-fire.qrp");
  ASSERT_FALSE(read.err) << read.err.Message();
  const sim::Replay& replay = read.value;
  constexpr uint32_t kAt = 600;
  auto lastBit = [](double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits ^= 1;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  };
  struct Case {
    const char* field;  // as the fields name it, with the meteor's identifier for "%"
    std::function<void(sim::Simulation&)> flip;
  } cases[] = {
      {"meteor %.body.velocity.x",
       [&](sim::Simulation& g) {
         auto& body = *g.meteors.begin()->second->Body();
         body.SetVelocity({lastBit(body.Velocity().x), body.Velocity().y});
       }},
      {"ship.body.angle",
       [&](sim::Simulation& g) { g.Spaceship->Body()->SetAngle(lastBit(g.Spaceship->Body()->Angle())); }},
      {"meteor %.damage.life",
       [&](sim::Simulation& g) {
         auto& damage = *g.meteors.begin()->second->Damage;
         damage.Life = lastBit(damage.Life);
       }},
      {"game.meteorNumber", [](sim::Simulation& g) { g.meteorNumber ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string trace[2], fields[2], field = c.field;
    for (int flipped = 0; flipped < 2; flipped++) {
      sim::PlayReplay(replay, [&](uint32_t tick, sim::Simulation& game) {
        if (flipped && tick == kAt) {
          if (auto at = field.find('%'); at != std::string::npos) {
            field.replace(at, 1, std::to_string(game.meteors.begin()->first));
          }
          c.flip(game);
        }
        if (tick % sim::traceTicks == 0) trace[flipped] += TraceLine(tick, game);
        if (tick > kAt - sim::traceTicks && tick <= kAt) fields[flipped] += FieldLines(tick, game);
      });
    }
    EXPECT_TRUE(FirstDifference(trace[0], trace[1]).starts_with("tick 600: ")) << FirstDifference(trace[0], trace[1]);
    const std::string named = FirstDifference(fields[0], fields[1]);
    EXPECT_TRUE(named.starts_with("tick 600, field " + field + ": ")) << named;
  }
}

TEST(Trace, OutputsAreComparedLineByLine) {
  struct Case {
    const char* a;
    const char* b;
    const char* difference;
  } cases[] = {
      {"tick 60 00000000000000aa\nverified\n", "tick 60 00000000000000aa\nverified\n", ""},
      {"tick 60 00000000000000aa\ntick 120 00000000000000bb\n", "tick 60 00000000000000aa\ntick 120 00000000000000bc\n",
       "tick 120: \"tick 120 00000000000000bb\" against \"tick 120 00000000000000bc\""},
      {"tick 60 00000000000000aa\n", "tick 60 00000000000000aa\ntick 66 00000000000000ff\n",
       "line 2: one ends, the other goes on with \"tick 66 00000000000000ff\""},
      {"tick 7 meteor 3.body.spin f 3ff0000000000000\n", "tick 7 meteor 3.body.spin f 3ff0000000000001\n",
       "tick 7, field meteor 3.body.spin: 3ff0000000000000 (1) against 3ff0000000000001 (1.0000000000000002)"},
      {"tick 7 game.pauses i 0000000000000002\n", "tick 7 game.pauses i ffffffffffffffff\n",
       "tick 7, field game.pauses: 0000000000000002 (2) against ffffffffffffffff (-1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstDifference(c.a, c.b), c.difference) << c.a;
}

// The program itself: what it prints for a golden game, and the statuses of its comparison.
TEST(QuelarVerify, TracesAGoldenGameAndComparesTwoOutputs) {
  const std::string program = std::string(QUELAR_BIN_DIR) + "/quelar-verify";
  const std::string dir = ::testing::TempDir();
  const std::string a = dir + "/a.trace", b = dir + "/b.trace";
  ASSERT_EQ(std::system((program + " --verify " + kGolden + "thrust-fire.qrp --trace >" + a).c_str()), 0);
  EXPECT_EQ(readText(a), readText(kGolden + "thrust-fire.trace"));
  std::ofstream(b) << readText(a) << "tick 9999 0000000000000000\n";
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --compare " + a + " " + a + " >/dev/null").c_str())), 0);
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --compare " + a + " " + b + " >/dev/null").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((program + " --compare " + a + " " + dir + "/none 2>/dev/null").c_str())), 2);
}

}  // namespace
}  // namespace quelar::verify
