// The score screen that follows every game: the final score, the online top list, and the name
// entry and submission of a score that earns a place.
#pragma once

#include <memory>
#include <string>

#include "scene/scenemanager.h"
#include "scores/scoreboard.h"

namespace quelar::sim {
struct Score;
}

namespace quelar::scene {

// What the score screen sends along with a game's score.
struct FinishedRun {
  std::string ticket;         // the run ticket the game was started with, if any
  scores::ReplayFile replay;  // the game's replay file, once made
};

std::unique_ptr<Scene> NewScoreScene(std::shared_ptr<sim::Score> score, FinishedRun run = {});
// The same score back from the sign-in it waited for, its run with it: sent under the name as soon
// as it can go.
std::unique_ptr<Scene> NewScoreScene(std::shared_ptr<sim::Score> score, std::string waitingName, FinishedRun run);

}  // namespace quelar::scene
