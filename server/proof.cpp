#include "proof.h"

#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "sim/simulation.h"

namespace quelar::server {
namespace {

// How far the game's clock may run ahead of the server's between the ticket and the submission:
// clocks drift by parts per million, and a second covers the rounding of both.
constexpr std::int64_t kClockSlackMicros = 1'000'000;
// CPU time between two looks at the budget, in ticks played.
constexpr std::uint32_t kBudgetLookTicks = 600;

ProofResult Refused(std::string why) { return {Verdict::kRefused, std::move(why)}; }

// Whole ticks of the loop's accumulator in a span of microseconds.
std::int64_t TicksIn(std::int64_t micros, const sim::LoopTiming& loop) {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(micros) * loop.ticksPerSecond / 1e6));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::int64_t ThreadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string CheckTiming(const sim::Replay& replay, const std::vector<bool>& paused, const sim::LoopTiming& loop) {
  const auto& ticks = replay.ticks;
  if (ticks.empty()) return "the record has no tick";
  const std::int64_t start = replay.header.startMicros;
  const std::int64_t burst = loop.maxTicksPerFrame;
  // The title's tick that made the game may share its frame with burst - 1 ticks of the fade; the
  // rest of the fade and the game's first tick need their time, and every frame of the fade draws
  // the game.
  const std::int64_t fade_ticks_after = loop.fadeTicks - (burst - 1);
  if (ticks[0].clockMicros - start < fade_ticks_after * 1'000'000 / loop.ticksPerSecond - kFrameSlackMicros)
    return "the first tick comes before the fade-in could end";
  // Frames strictly between the title's and the first tick's hold at least fadeTicks - 2 (burst - 1)
  // ticks of the fade, burst at a time.
  const std::int64_t between = std::max<std::int64_t>(0, loop.fadeTicks - 2 * (burst - 1));
  const auto fade_draws = static_cast<std::uint32_t>(1 + (between + burst - 1) / burst);
  if (ticks[0].draws < fade_draws) return "the fade-in drew the game too rarely";

  for (std::size_t i = 1; i < ticks.size(); ++i)
    if (ticks[i].clockMicros < ticks[i - 1].clockMicros) return "a clock reading goes back";

  // Frames of the running game: a tick with draws, then the ticks its frame ran on without one.
  // The first tick of the previous frame, while it is known (not across a pause).
  std::int64_t previous = -1;
  std::size_t i = 0;
  while (i < ticks.size()) {
    if (paused[i]) {
      // A paused game shows a still picture: no draw is owed, and frames cannot be told apart
      // until it runs again.
      previous = -1;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < ticks.size() && !paused[end] && ticks[end].draws == 0) ++end;
    const auto ran = static_cast<std::int64_t>(end - i);
    if (ran > burst) return "more than " + std::to_string(burst) + " ticks ran between two draws";
    if (previous >= 0) {
      // The backlog at the frame's start is at least the time since the last tick, which the
      // loop runs up to 4 ticks of...
      // (The last frame is the exception: the game ended in it, and no tick runs after that.)
      const std::int64_t gap = ticks[i].clockMicros - ticks[i - 1].clockMicros;
      if (end < ticks.size() && ran < std::min<std::int64_t>(burst, TicksIn(gap - kFrameSlackMicros, loop)))
        return "a stall ran fewer ticks than its backlog held";
      // ...and less than one tick more than the time since the previous frame began.
      const std::int64_t since = ticks[i].clockMicros - ticks[static_cast<std::size_t>(previous)].clockMicros;
      if (ran > 1 + TicksIn(since + kFrameSlackMicros, loop)) return "a frame ran more ticks than its time allowed";
    }
    // A tick without draws right after a pause may share its frame with the tick that resumed.
    previous = ticks[i].draws > 0 ? static_cast<std::int64_t>(i) : -1;
    i = end;
  }
  return "";
}

ProofResult Prove(std::span<const std::uint8_t> replay_bytes, const ProofClaim& claim, std::int64_t cpu_budget_ns,
                  const std::atomic<bool>* stop) {
  auto read = sim::ReadReplay(replay_bytes);
  if (read.err) return Refused("unreadable replay: " + read.err.Message());
  const sim::Replay& replay = read.value;
  const sim::ReplayHeader& h = replay.header;
  if (std::string why = sim::CannotPlayHere(h); !why.empty()) return {Verdict::kCannotVerify, why};
  if (h.seed != claim.seed) return Refused("the replay's seed is not the ticket's");
  if (static_cast<std::int64_t>(h.points) != claim.points || static_cast<std::int64_t>(h.hits) != claim.hit ||
      h.durationNanos != claim.time_ns)
    return Refused("the replay records another score than the one sent");
  if (replay.ticks.empty()) return Refused("the record has no tick");
  // Before anything is played: the game cannot have lasted longer than the ticket is old.
  const std::int64_t allowed = claim.submitted_us - claim.ticket_us;
  const std::int64_t span = replay.ticks.back().clockMicros - h.startMicros;
  if (span > allowed + kClockSlackMicros + allowed / 1000)
    return Refused("the run lasted longer than its ticket is old");

  const std::int64_t cpu_start = ThreadCpuNanos();
  auto rotation = std::make_shared<sim::HeldRotation>(sim::HeldRotation{h.heldLeft, h.heldRight});
  sim::Simulation game(rotation, platform::Instant{h.startMicros * 1000}, h.seed);
  std::vector<bool> paused;
  paused.reserve(replay.ticks.size());
  std::uint32_t played = 0;
  for (const sim::TickRecord& rec : replay.ticks) {
    // The record must end on the tick that ended the game, not after it.
    if (game.gameOver) return Refused("the ship was lost before the record ends");
    paused.push_back(game.paused);
    for (std::uint32_t i = 0; i < rec.draws; ++i) game.Drawn();
    sim::RecordedControls controls(rec);
    game.Update(controls, platform::Instant{rec.clockMicros * 1000});
    if (++played % kBudgetLookTicks != 0) continue;
    if (stop && stop->load()) return {Verdict::kStopped, "the server stopped"};
    if (ThreadCpuNanos() - cpu_start > cpu_budget_ns)
      return {Verdict::kOverBudget, "the replay took more than its CPU time"};
  }
  if (!game.gameOver) return Refused("the record ends before the game does");
  const sim::Score& s = *game.Score;
  if (s.Points != h.points || s.Hit != h.hits || s.Duration != h.durationNanos)
    return Refused("played again, the game makes another score");
  if (std::string why = CheckTiming(replay, paused); !why.empty()) return Refused(why);
  return {Verdict::kProven, ""};
}

}  // namespace quelar::server
