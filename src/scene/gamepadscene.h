// The screen on which the player maps a gamepad that has no standard layout, one virtual button
// after another.
#pragma once

#include <memory>

#include "scene/scenemanager.h"

namespace quelar::scene {

// Done or cancelled, it goes back to where it was opened from: the title or the options. Cancelled
// from the title, the pad is forgotten; from the options it keeps the mapping it had.
std::unique_ptr<Scene> NewGamepadScene(int gamepadID, bool fromOptions = false);

}  // namespace quelar::scene
