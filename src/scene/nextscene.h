// The screens of the game by kind, each with what it is made from. A scene asks the scene manager
// for the next one by kind (GoTo(next::Options{})); how each is made is known in one place only,
// scenes.cpp, so that no scene needs another's header to leave for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "scores/scoreboard.h"
#include "sim/replay.h"

namespace quelar::sim {
struct Score;
}

namespace quelar::scene {

// What the score screen sends along with a game's score.
struct FinishedRun {
  std::string ticket;         // the run ticket the game was started with, if any
  scores::ReplayFile replay;  // the game's replay file, once made
};

namespace next {

// The title; the start prompt names the player's fire key.
struct Title {};
// A new game, which draws from the run ticket's seed when it has one.
struct Game {
  std::optional<scores::RunTicket> ticket = {};
};
// The score screen of a finished game. Back from the sign-in it waited for, it comes with the name
// the score is sent under as soon as it can go.
struct Score {
  std::shared_ptr<sim::Score> score;
  FinishedRun run = {};
  std::optional<std::string> waitingName = {};
};
// A recorded game shown in the window, with `name` beside "REPLAY" (may be empty). In the title's
// attract mode any key or pad button returns to the title; else (--replay) the title follows the
// end.
struct Replay {
  sim::Replay replay;
  std::string name = {};
  bool attract = false;
};
// The mapping of a pad without the standard layout. Opened from the options it goes back there,
// keeping the mapping it had when cancelled; from the title it goes back to the title, and a
// cancel forgets the pad.
struct PadMapping {
  int padID = -1;
  bool fromOptions = false;
};
struct Options {};
// The key bindings, opened from the options.
struct Keys {};
// The ONLINE screen, opened from the options.
struct Online {};
// The ONLINE screen's sign-in page, saying why. Signed in, or left, it goes on to the score that
// waits for it; without one it is a page of the ONLINE screen.
struct SignIn {
  std::string reason;
  std::optional<Score> waiting = {};
};

}  // namespace next

using NextScene = std::variant<next::Title, next::Game, next::Score, next::Replay, next::PadMapping, next::Options,
                               next::Keys, next::Online, next::SignIn>;

}  // namespace quelar::scene
