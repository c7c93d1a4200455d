// The texts that name keys, built from the player's bindings (the game scene names its own). With
// the game's own keys they read as they always have.
#pragma once

#include <string>

#include "input/input.h"

namespace quelar::scene {

// A player who has finished this many games has seen the controls often enough.
constexpr int kGamesWithControlsHint = 3;

// "PRESS SPACE TO START", with the first fire key.
std::string StartPrompt(const input::Input& in);

}  // namespace quelar::scene
