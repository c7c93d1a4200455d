// The score screen that follows every game: the final score, the online top list, and the name
// entry and submission of a score that earns a place.
#pragma once

#include <memory>
#include <string>

#include "scene/scenemanager.h"

namespace quelar::sim {
struct Score;
}

namespace quelar::scene {

std::unique_ptr<Scene> NewScoreScene(std::shared_ptr<sim::Score> score);
// The same score back from the sign-in it waited for: sent under the name as soon as it can go.
std::unique_ptr<Scene> NewScoreScene(std::shared_ptr<sim::Score> score, std::string waitingName);

}  // namespace quelar::scene
