// A recorded game: where it started (seed, clock, the held rotation) and what reached it on each
// tick, enough to play it again wherever the same rules run: every build of the game computes
// them to the same bit, on any processor. The file is a small header and the tick records
// compressed with zlib.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/clock.h"
#include "sim/controls.h"
#include "sim/damage.h"

namespace quelar::sim {

constexpr uint16_t replayFormatVersion = 2;
// Changes whenever a rule changes, so that an old record is never judged by new rules. The physics
// engine's version and the project's own math are part of the rules. 2: the engine built by the
// project, the project's math, objects numbered per game, pauses left out of the record.
constexpr uint16_t simulationVersion = 2;
// No tick record is ever larger; bounds what a reader allocates for a hostile file. A record
// holds the ticks of play only (see KeepTick), however long the game was paused.
constexpr uint32_t maxReplayTicks = 60 * 60 * 60 * 6;  // six hours of play

// The input queries of one tick, one bit each in TickRecord::answers.
enum class Query : int {
  Fire,
  Continue,
  ThrustJustPressed,
  ThrustJustReleased,
  RetroThrustJustPressed,
  RetroThrustJustReleased,
  RotateRightJustPressed,
  RotateRightJustReleased,
  RotateLeftJustPressed,
  RotateLeftJustReleased,
  Pause,
  ThrustHeld,
  RetroThrustHeld,
  RotateRightHeld,
  RotateLeftHeld,
  FocusLost,
};
constexpr int queryCount = 16;

struct TickRecord {
  uint16_t answers = 0;     // a query not asked on the tick answers false
  int64_t clockMicros = 0;  // the clock reading the tick used, in whole microseconds
  uint32_t draws = 0;       // draws of the game since the previous tick

  bool Answer(Query q) const { return answers >> static_cast<int>(q) & 1; }
  friend bool operator==(const TickRecord&, const TickRecord&) = default;
};

struct ReplayHeader {
  uint16_t formatVersion = replayFormatVersion;
  uint16_t simVersion = simulationVersion;
  std::string family;       // see BuildFamily
  std::string gameVersion;  // the game that recorded it; told, not checked
  uint64_t seed = 0;
  int64_t startMicros = 0;  // the clock reading the game started at
  bool heldLeft = false;    // rotate keys still held from the game before
  bool heldRight = false;
  uint8_t inputMode = 0;  // the device that steered last when the game began (0 keyboard, 1 pad)
  // What the game reached, as the recording game saw it.
  uint64_t points = 0;
  uint64_t hits = 0;
  int64_t durationNanos = 0;

  friend bool operator==(const ReplayHeader&, const ReplayHeader&) = default;
};

struct Replay {
  ReplayHeader header;
  std::vector<TickRecord> ticks;

  friend bool operator==(const Replay&, const Replay&) = default;
};

// The family of builds that play a record alike, which a record names. There is one: every
// processor and WebAssembly compute the rules to the same bit (`make determinism` holds them to
// it), so what a machine can play is told by the rules' version alone. Records of version 1 name
// the processor and the engine's package here.
std::string BuildFamily();

// Adds a tick to a game's record, as the game scene does for every tick of its game. A tick on which
// the game stayed paused and nothing was drawn changes nothing that a replay plays again, and is
// left out: a pause of any length costs its record one tick, the one that resumes, and a gap of
// the clock as long as the pause.
void KeepTick(Replay& record, const TickRecord& tick, bool pausedBefore, bool pausedAfter);

std::vector<uint8_t> WriteReplay(const Replay& replay);
// Reads a replay file's bytes; a damaged, truncated or foreign file gives an error of one line.
// Whether its family and version are this build's is left to the caller (see CannotPlayHere).
Result<Replay> ReadReplay(std::span<const uint8_t> bytes);
// Reads a replay file (at most 16 MiB); the error is one line that names the file.
Result<Replay> ReadReplayFile(const std::string& path);
// Empty when this build plays the replay as it was recorded; otherwise why not.
std::string CannotPlayHere(const ReplayHeader& header);

// The answers of one recorded tick, for a game played again.
class RecordedControls : public Controls {
 public:
  explicit RecordedControls(const TickRecord& r) : r(r) {}
  bool IsFireJustPressed() override { return r.Answer(Query::Fire); }
  bool IsContinueJustPressed() override { return r.Answer(Query::Continue); }
  bool IsThrustJustPressed() override { return r.Answer(Query::ThrustJustPressed); }
  bool IsThrustJustReleased() override { return r.Answer(Query::ThrustJustReleased); }
  bool IsRetroThrustJustPressed() override { return r.Answer(Query::RetroThrustJustPressed); }
  bool IsRetroThrustJustReleased() override { return r.Answer(Query::RetroThrustJustReleased); }
  bool IsRotateRightJustPressed() override { return r.Answer(Query::RotateRightJustPressed); }
  bool IsRotateRightJustReleased() override { return r.Answer(Query::RotateRightJustReleased); }
  bool IsRotateLeftJustPressed() override { return r.Answer(Query::RotateLeftJustPressed); }
  bool IsRotateLeftJustReleased() override { return r.Answer(Query::RotateLeftJustReleased); }
  bool IsPauseJustPressed() override { return r.Answer(Query::Pause); }
  bool IsThrustPressed() override { return r.Answer(Query::ThrustHeld); }
  bool IsRetroThrustPressed() override { return r.Answer(Query::RetroThrustHeld); }
  bool IsRotateRightPressed() override { return r.Answer(Query::RotateRightHeld); }
  bool IsRotateLeftPressed() override { return r.Answer(Query::RotateLeftHeld); }
  bool FocusLost() override { return r.Answer(Query::FocusLost); }

 private:
  const TickRecord& r;
};

// Passes every query on to another Controls and notes its answer in a record.
class RecordingControls : public Controls {
 public:
  RecordingControls(Controls& from, TickRecord& into) : from(from), into(into) {}
  bool IsFireJustPressed() override { return note(Query::Fire, from.IsFireJustPressed()); }
  bool IsContinueJustPressed() override { return note(Query::Continue, from.IsContinueJustPressed()); }
  bool IsThrustJustPressed() override { return note(Query::ThrustJustPressed, from.IsThrustJustPressed()); }
  bool IsThrustJustReleased() override { return note(Query::ThrustJustReleased, from.IsThrustJustReleased()); }
  bool IsRetroThrustJustPressed() override {
    return note(Query::RetroThrustJustPressed, from.IsRetroThrustJustPressed());
  }
  bool IsRetroThrustJustReleased() override {
    return note(Query::RetroThrustJustReleased, from.IsRetroThrustJustReleased());
  }
  bool IsRotateRightJustPressed() override {
    return note(Query::RotateRightJustPressed, from.IsRotateRightJustPressed());
  }
  bool IsRotateRightJustReleased() override {
    return note(Query::RotateRightJustReleased, from.IsRotateRightJustReleased());
  }
  bool IsRotateLeftJustPressed() override { return note(Query::RotateLeftJustPressed, from.IsRotateLeftJustPressed()); }
  bool IsRotateLeftJustReleased() override {
    return note(Query::RotateLeftJustReleased, from.IsRotateLeftJustReleased());
  }
  bool IsPauseJustPressed() override { return note(Query::Pause, from.IsPauseJustPressed()); }
  bool IsThrustPressed() override { return note(Query::ThrustHeld, from.IsThrustPressed()); }
  bool IsRetroThrustPressed() override { return note(Query::RetroThrustHeld, from.IsRetroThrustPressed()); }
  bool IsRotateRightPressed() override { return note(Query::RotateRightHeld, from.IsRotateRightPressed()); }
  bool IsRotateLeftPressed() override { return note(Query::RotateLeftHeld, from.IsRotateLeftPressed()); }
  bool FocusLost() override { return note(Query::FocusLost, from.FocusLost()); }

 private:
  bool note(Query q, bool answer) {
    if (answer) into.answers |= static_cast<uint16_t>(1u << static_cast<int>(q));
    return answer;
  }
  Controls& from;
  TickRecord& into;
};

// What a replay played headless reached.
struct ReplayOutcome {
  sim::Score score;
  uint32_t ticks = 0;  // ticks played
  bool gameOver = false;

  // The game ended on the replay's last tick with the points, hits and duration it records.
  bool Matches(const Replay& replay) const {
    return gameOver && ticks == replay.ticks.size() && score.Points == replay.header.points &&
           score.Hit == replay.header.hits && score.Duration == replay.header.durationNanos;
  }
};

class Simulation;

// Plays a replay headless, from its header's start to its last record, drawing as the records
// say. Stops early when the game is over before the last record. afterTick, when given, sees the
// game after each tick played (the first is tick 1).
ReplayOutcome PlayReplay(const Replay& replay,
                         const std::function<void(uint32_t tick, Simulation& game)>& afterTick = nullptr);

}  // namespace quelar::sim
