// Games played the way the game's window loop plays them, for the proofs to check: the title
// makes the game (the clock origin) and the scenes cross-fade (sim::gameLoop's fadeTicks),
// drawing the new game on every frame; each frame then adds its time to a backlog, runs the ticks
// it holds (at most maxTicksPerFrame, dropping the rest after a stall) and draws once when it ran
// any. A scripted pilot thrusts,
// fires and turns until the ship is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/loop.h"
#include "sim/replay.h"
#include "sim/simulation.h"

namespace quelar::server::testing {

// How long each frame takes, in microseconds, from its number.
using FrameTimes = std::function<std::int64_t(int frame)>;

// Frames of a 60 Hz display with a stall of a fifth of a second now and then and, on every
// 7th frame, one of a fast display that runs no tick.
inline std::int64_t UsualFrames(int frame) {
  if (frame % 250 == 249) return 200'000;
  if (frame % 7 == 3) return 6'900;
  return 16'667 + (frame % 3 == 0 ? 900 : 0);
}

// A pause of the pilot's: pause pressed on tick `at` of play (none when negative), and pressed again
// on the first tick at least `away_us` later, the loop going on meanwhile as the frames say; or,
// with `asleep_us` (at least `away_us`), not at all for that long right after the pause shows (the
// machine asleep), the pilot pressing pause on the first tick after it.
struct LoopPause {
  int at = -1;
  std::int64_t away_us = 0;
  std::int64_t asleep_us = 0;
};

// `ticks_per_frame` above 0 runs that many ticks on every frame of the game, whatever its time: a
// loop the game does not have.
// The pilot thrusts through the first of every `thrust_every` seconds. `loop` is the timing the
// loop keeps: the game's own unless another is given. The record keeps the ticks as the game scene
// does (sim::KeepTick).
inline sim::Replay PlayLikeTheLoop(std::uint64_t seed, const FrameTimes& frame_us = UsualFrames,
                                   int ticks_per_frame = 0, int thrust_every = 1,
                                   const sim::LoopTiming& loop = sim::gameLoop, const LoopPause& pause = {}) {
  const std::int64_t kTickNs = 1'000'000'000 / loop.ticksPerSecond;
  sim::Replay r;
  r.header.family = sim::BuildFamily();
  r.header.gameVersion = "test";
  r.header.seed = seed;
  std::int64_t now_us = 3'000'000;  // the title's frame that makes the game
  r.header.startMicros = now_us + 40;
  sim::Simulation game(std::make_shared<sim::HeldRotation>(), platform::Instant{r.header.startMicros * 1000}, seed);
  int fade = loop.fadeTicks;
  std::int64_t acc = 0;  // the title's frame ran its tick
  std::uint32_t draws = 1;
  game.Drawn();                    // the title's frame draws the incoming game
  int n = 0;                       // ticks of play so far
  std::int64_t paused_at_us = -1;  // when the pilot paused
  bool stillShown = false;         // the paused game's one picture is drawn
  const std::int64_t frames = 400'000 + pause.away_us / 6'000;
  for (std::int64_t frame = 0; frame < frames && !game.gameOver; ++frame) {
    const bool sleeps = paused_at_us >= 0 && game.paused && stillShown && pause.asleep_us > 0;
    const std::int64_t took = sleeps ? pause.asleep_us : frame_us(static_cast<int>(frame % 400'000));
    now_us += took;
    acc += took * 1000;
    int updates = 0;
    const bool forced = ticks_per_frame > 0 && fade == 0;
    while ((forced ? updates < ticks_per_frame : acc >= kTickNs && updates < loop.maxTicksPerFrame) && !game.gameOver) {
      acc -= kTickNs;
      // A tick reads the clock a little after its frame began, later for each tick before it.
      const std::int64_t reading = now_us + 30 + 500 * updates;
      ++updates;
      if (fade > 0) {
        --fade;
        continue;
      }
      sim::TickRecord t;
      t.clockMicros = reading;
      t.draws = draws;
      draws = 0;
      auto set = [&t](sim::Query q) { t.answers |= static_cast<std::uint16_t>(1u << static_cast<int>(q)); };
      const bool wasPaused = game.paused;
      if (wasPaused) {
        if (reading - paused_at_us >= pause.away_us) set(sim::Query::Pause);
        sim::RecordedControls controls(t);
        game.Update(controls, platform::Instant{reading * 1000});
        sim::KeepTick(r, t, wasPaused, game.paused);
        continue;
      }
      if (n == pause.at) {
        set(sim::Query::Pause);
        paused_at_us = reading;
        stillShown = false;
      }
      const bool thrust = n / 60 % thrust_every == 0;
      if (thrust) set(sim::Query::ThrustHeld);
      if (thrust && n % (60 * thrust_every) == 0) set(sim::Query::ThrustJustPressed);
      if (thrust_every > 1 && n % (60 * thrust_every) == 60) set(sim::Query::ThrustJustReleased);
      if (n % 20 == 0) set(sim::Query::Fire);
      if (n % 150 == 0) set(sim::Query::RotateLeftJustPressed);
      if (n % 150 < 25) set(sim::Query::RotateLeftHeld);
      if (n % 150 == 25) set(sim::Query::RotateLeftJustReleased);
      sim::RecordedControls controls(t);
      game.Update(controls, platform::Instant{reading * 1000});
      sim::KeepTick(r, t, wasPaused, game.paused);
      ++n;
    }
    if (acc >= kTickNs) acc %= kTickNs;
    if (acc < 0) acc = 0;
    // A paused game shows one still picture, drawn by the first frame after the pause.
    if (updates > 0 && !(game.paused && stillShown)) {
      game.Drawn();
      ++draws;
      stillShown = game.paused;
    }
  }
  r.header.points = game.Score->Points;
  r.header.hits = game.Score->Hit;
  r.header.durationNanos = game.Score->Duration;
  return r;
}

}  // namespace quelar::server::testing
