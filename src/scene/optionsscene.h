// The options screen: music and effects volumes, full screen, and the ways to the key bindings
// and to the mapping of a pad without the standard layout. Opened from the title.
#pragma once

#include <memory>

#include "scene/scenemanager.h"

namespace quelar::scene {

std::unique_ptr<Scene> NewOptionsScene();

}  // namespace quelar::scene
