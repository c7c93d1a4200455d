// The screen on which the player maps a gamepad that has no standard layout, one virtual button
// after another.
#pragma once

#include <memory>

#include "scene/scenemanager.h"

namespace quelar::scene {

std::unique_ptr<Scene> NewGamepadScene(int gamepadID);

}  // namespace quelar::scene
