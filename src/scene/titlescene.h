// The title screen: drifting star field, logo, start and exit prompts, the online top list; and
// where the player's gamepad is chosen.
#pragma once

#include <memory>
#include <vector>

#include "scene/scenemanager.h"

namespace quelar::input {
class Input;
}

namespace quelar::scene {
// The start prompt names the player's fire key, from `in` when given (else from the first tick).
std::unique_ptr<Scene> NewTitleScene(const input::Input* in = nullptr);

}  // namespace quelar::scene
