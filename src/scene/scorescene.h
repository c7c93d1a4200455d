// The score screen that follows every game: the final score, the online top list, and the name
// entry and submission of a score that earns a place.
#pragma once

#include <memory>

#include "scene/scenemanager.h"

namespace quelar::scene {

// A score with a waiting name is back from the sign-in it waited for: it is sent under that name
// as soon as it can go.
std::unique_ptr<Scene> NewScoreScene(next::Score score);

}  // namespace quelar::scene
