// How each kind of screen is made: the one place that knows every scene. The game hands it to its
// scene manager, which makes the scene a scene asks for by kind.
#pragma once

#include <memory>

#include "scene/nextscene.h"
#include "scene/scenemanager.h"

namespace quelar::input {
class Input;
}

namespace quelar::scene {

// The scene of that kind, made with what the manager lends (the held rotation, the settings, the
// sign-in) and the program's input, which the texts that name keys are read from.
std::unique_ptr<Scene> MakeScene(NextScene next, SceneManager& manager, input::Input& in);

}  // namespace quelar::scene
