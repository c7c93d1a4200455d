// quelar --verify plays a replay file headless and says by its status whether it keeps its record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/replay.h"
#include "support/e2e_support.h"

namespace quelar {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Shell;

const std::string kGame = std::string(QUELAR_BIN_DIR) + "/quelar";

TEST(Verify, StatusSaysWhetherTheRunKeepsItsRecord) {
  std::string golden = ReadFile(std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/thrust-fire.qrp");
  auto read = sim::ReadReplay(std::vector<uint8_t>(golden.begin(), golden.end()));
  ASSERT_FALSE(read.err) << read.err.Message();
  auto changed = [&](auto change) {
    sim::Replay r = read.value;
    change(r);
    auto b = sim::WriteReplay(r);
    return std::string(b.begin(), b.end());
  };
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"the golden game", golden, 0},
      {"more points claimed", changed([](sim::Replay& r) { r.header.points += 10; }), 1},
      // (A fire answer taken away often costs no hit: the gun is held, and shoots a tick later.)
      {"the thruster's press taken away", changed([](sim::Replay& r) {
         for (auto& t : r.ticks) {
           if (t.Answer(sim::Query::ThrustJustPressed)) {
             t.answers ^= 1u << static_cast<int>(sim::Query::ThrustJustPressed);
             break;
           }
         }
       }),
       1},
      {"cut short", golden.substr(0, golden.size() / 2), 2},
      {"another build family", changed([](sim::Replay& r) { r.header.family = "sparc64"; }), 2},
      {"other rules", changed([](sim::Replay& r) { r.header.simVersion++; }), 2},
      {"a window game of the previous rules",
       ReadFile(std::string(QUELAR_SOURCE_DIR) + "/tests/server/data/previous/window-game-v1.qrp"), 2},
  };
  std::string dir = testsupport::MakeTempDir("quelar-verify");
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    std::ofstream(dir + "/run.qrp", std::ios::binary) << c.bytes;
    std::string cmd =
        "cd " + dir + " && env -u DISPLAY HOME=" + dir + " " + kGame + " --verify run.qrp >out 2>err; echo $?";
    EXPECT_EQ(Shell(cmd), std::to_string(c.status) + "\n") << c.what << ": " << ReadFile(dir + "/err");
    if (c.status == 2) {
      std::string err = ReadFile(dir + "/err");
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    } else {
      // Its own lines only, the physics engine's banner not among them.
      const std::string out = ReadFile(dir + "/out");
      EXPECT_EQ(out.rfind("points ", 0), 0u) << c.what << ": " << out;
    }
  }
  fs::remove_all(dir);
}

// The game's --verify shares its trace with quelar-verify, which the other machines run: the
// golden game's is the one kept beside it.
TEST(Verify, TraceIsTheOneKeptBesideTheGoldenGame) {
  const std::string golden = std::string(QUELAR_SOURCE_DIR) + "/tests/sim/golden/thrust-fire";
  std::string dir = testsupport::MakeTempDir("quelar-trace");
  ASSERT_FALSE(dir.empty());
  std::string cmd = "cd " + dir + " && env -u DISPLAY HOME=" + dir + " " + kGame + " --verify " + golden +
                    ".qrp --trace >out 2>err; echo $?";
  EXPECT_EQ(Shell(cmd), "0\n") << ReadFile(dir + "/err");
  EXPECT_EQ(ReadFile(dir + "/out"), ReadFile(golden + ".trace"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quelar
