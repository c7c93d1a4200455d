// The options screen: music and effects volumes, full screen, and the ways to the key bindings
// and to the mapping of a pad without the standard layout. Opened from the title.
#pragma once

#include <memory>

#include "input/bindings.h"
#include "scene/scenemanager.h"

namespace quelar::scene {

std::unique_ptr<Scene> NewOptionsScene();
// The key bindings screen, showing the bindings `now` until its first tick; its way back leads to
// the options.
std::unique_ptr<Scene> NewKeysScene(const input::Bindings& now);

}  // namespace quelar::scene
