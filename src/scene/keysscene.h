// The key bindings screen, opened from the options: each action's one or two keys, moved by
// choosing a place and pressing the new key. Its way back leads to the options.
#pragma once

#include <memory>

#include "input/bindings.h"
#include "scene/scenemanager.h"

namespace quelar::scene {

// Shows the bindings `now` until its first tick.
std::unique_ptr<Scene> NewKeysScene(const input::Bindings& now);

}  // namespace quelar::scene
