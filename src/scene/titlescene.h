// The title screen: drifting star field, logo, start and exit prompts, the online top list; and
// where the player's gamepad is chosen.
#pragma once

#include <memory>
#include <vector>

#include "scene/scenemanager.h"

namespace quelar::scene {

std::unique_ptr<Scene> NewTitleScene();

}  // namespace quelar::scene
