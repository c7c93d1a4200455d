// The screen on which the player maps a gamepad that has no standard layout, one virtual button
// after another.
#pragma once

#include <functional>
#include <memory>

#include "scene/scenemanager.h"

namespace quelar::scene {

// The screen that comes after it, when the mapping is done or cancelled: the title unless it was
// opened from elsewhere (the options).
using SceneMaker = std::function<std::unique_ptr<Scene>()>;

// Cancelled from the title, the pad is forgotten; from elsewhere it keeps the mapping it had.
std::unique_ptr<Scene> NewGamepadScene(int gamepadID, SceneMaker back = nullptr);

}  // namespace quelar::scene
