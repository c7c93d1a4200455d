// One game as a scene: the simulation of its rules, fed each tick from the keyboard, the pads and
// the clock, its sound requests played, and its view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/graphics.h"
#include "scene/gameview.h"
#include "scene/scenemanager.h"
#include "scores/scoreboard.h"
#include "sim/replay.h"
#include "sim/simulation.h"

namespace quelar::scene {

class gameScene : public Scene {
 public:
  std::unique_ptr<sim::Simulation> world;
  // The texts that name keys, as the player has bound them, and the controls shown over the
  // first seconds of a newcomer's game (none for a player who knows them). Set by ShowKeys.
  std::string continueText = std::string(defaultContinueText);
  std::string resumeText = "PRESS P, ESC OR START TO RESUME";
  std::vector<std::string> controlsHint;
  // The game as recorded so far: its start, and every tick up to the one that ended it.
  sim::Replay record;
  // Whether the game has ended and its record is complete.
  bool recorded = false;
  // The run ticket the game was started with (its seed is the record's), empty without one.
  std::string ticket;
  // The record's file, made off the game thread once the game has ended.
  scores::ReplayFile replayFile;

  // Names the keys of `in` in the continue and resume texts, and shows the controls hint when the
  // player is a `newcomer`.
  void ShowKeys(const input::Input& in, bool newcomer);

  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  // A paused game shows one still picture; a running one moves on every frame.
  std::optional<uint64_t> PictureKey() const override {
    return world->paused ? std::optional<uint64_t>(world->pauses) : std::nullopt;
  }

 private:
  friend std::unique_ptr<Scene> newGameScene(std::shared_ptr<sim::HeldRotation>, std::optional<scores::RunTicket>);
  void drawPaused(platform::Image& screen);
  void drawControlsHint(platform::Image& screen);
  // The game is over: the record gets its result, its file is made and kept as the last game's.
  void finishRecord();

  uint64_t focusLossesSeen = 0;  // the window's focus losses as of the last tick
  // The game as it stood when the pause began, taken by the first paused frame: drawing the
  // game again would run its animations on, and with them the explosions.
  platform::Image pausedFrame;
};

// A complete new game, whose ship the held rotation spins (none held unless given: the game's
// scenes hand on the scene manager's); starts the game track. A game started with a run ticket
// draws from the ticket's seed, else from the program's generator.
std::unique_ptr<Scene> newGameScene(std::shared_ptr<sim::HeldRotation> rotation = std::make_shared<sim::HeldRotation>(),
                                    std::optional<scores::RunTicket> ticket = std::nullopt);

// The clock reading a tick uses: whole microseconds, so that what a replay keeps is what was used.
platform::Instant TickClock();

// Where the last game's replay is kept beside the local top list; empty without a home.
std::string LastGameReplayPath();
// From now on every finished game's replay is written to path (the program sets it; tests and
// the other games of a test leave it empty and write nothing).
void KeepLastGameReplay(std::string path);
// Writes a replay file whole (a new file moved over the old one); answers the error.
Error SaveReplay(const std::string& path, const sim::Replay& replay);
Error SaveReplayFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace quelar::scene
