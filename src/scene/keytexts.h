// The texts that name keys, built from the player's bindings. With the game's own keys they read
// as they always have.
#pragma once

#include <string>

#include "input/input.h"

namespace quelar::scene {

class gameScene;

// A player who has finished this many games has seen the controls often enough.
constexpr int kGamesWithControlsHint = 3;

// "PRESS SPACE TO START", with the first fire key.
std::string StartPrompt(const input::Input& in);
// Gives the game its continue and resume texts, and the controls hint when `newcomer`.
void ShowKeys(gameScene& game, const input::Input& in, bool newcomer);

}  // namespace quelar::scene
