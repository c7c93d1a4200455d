// Whether a replay proves the score sent with it: the server plays the game again with the game's
// own rules (src/sim) and checks that the record is one the game's loop can make.
//
// What the loop does (its timing is the game's own, sim::gameLoop), and so what a record of it
// must show:
//   - the title makes the game and its clock origin (the header's start), then the scenes
//     cross-fade (fadeTicks) before the game's first tick, drawing the new game on every frame;
//   - a frame adds the time since the last one to a backlog and runs the ticks it holds, at most
//     maxTicksPerFrame; what is left past them is dropped, so that a stall does not spiral;
//   - a frame that ran a tick of a running game draws it once at its end, so a running game's
//     record is frames: a tick with draws, then the rest of that frame's ticks without;
//   - a paused game shows one still picture and draws no more.
// The readings are the game's monotonic clock in whole microseconds; every check below allows
// for the time a tick itself takes (kFrameSlackMicros), never for a tick that was not run.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/loop.h"
#include "sim/replay.h"

namespace quelar::server {

// What a reading may lag behind its frame's start: the input polled and the ticks before it in
// its frame run, on a busy machine.
inline constexpr std::int64_t kFrameSlackMicros = 4'000;

// What a submission claims, and what its ticket says.
struct ProofClaim {
  std::int64_t points = 0;
  std::int64_t hit = 0;
  std::int64_t time_ns = 0;
  std::uint64_t seed = 0;      // the ticket's
  std::int64_t ticket_us = 0;  // when the ticket was issued (the server's clock)
  std::int64_t submitted_us = 0;
};

enum class Verdict {
  kProven,
  kRefused,       // the record does not make the claim, or not as the loop would
  kCannotVerify,  // another version of the rules: neither proven nor refused
  kOverBudget,    // the replay took more CPU time than it may
  kStopped,       // the server is shutting down: it stays waiting
};

struct ProofResult {
  Verdict verdict = Verdict::kRefused;
  std::string why;  // one line, for the log
};

// Standard base64 with padding to bytes; nothing when it is not.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// Checks the record's timing against a loop of that timing (the game's own unless told another);
// empty when the loop can make it, else why not. `paused[i]` tells whether the game was paused
// when tick i began (the checks skip its frames).
std::string CheckTiming(const sim::Replay& replay, const std::vector<bool>& paused,
                        const sim::LoopTiming& loop = sim::gameLoop);

// Reads the replay, checks it against the claim and the ticket and plays it again, stopping as
// soon as the game parts from the record, the thread has spent `cpu_budget_ns` of CPU time or
// `stop` (when given) is set.
ProofResult Prove(std::span<const std::uint8_t> replay_bytes, const ProofClaim& claim, std::int64_t cpu_budget_ns,
                  const std::atomic<bool>* stop = nullptr);

// CPU time this thread has used, in nanoseconds.
std::int64_t ThreadCpuNanos();

}  // namespace quelar::server
