// How the window's loop runs a game, in ticks: what a recorded game's clock shows, and so what
// the score server holds a record against. The loop (given these by the program), the scene
// manager's fade and the server's proof all read them here, so that a change moves them together.
#pragma once

namespace quelar::sim {

struct LoopTiming {
  int ticksPerSecond = 60;
  // A frame runs the ticks its time holds, at most this many; a stall's backlog beyond them is
  // dropped, so that it does not spiral. A frame that ran a tick draws once at its end.
  int maxTicksPerFrame = 4;
  // The title makes a new game, whose start is its clock's origin, on one of its ticks and hands
  // it to the scene manager, which cross-fades for this many ticks, drawing the game on every
  // frame; the game's first tick is the tick after the fade's last.
  int fadeTicks = 20;
};

inline constexpr LoopTiming gameLoop{};
constexpr int ticksPerSecond = gameLoop.ticksPerSecond;

}  // namespace quelar::sim
