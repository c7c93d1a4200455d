// A game as the player sees and hears it, the same whether it is played (the game scene) or shown
// from its record (a replay): the camera, the star field, the objects, the HUD and game over; and
// the sounds the simulation asks for, played on the sound bank.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/graphics.h"
#include "sim/simulation.h"
#include "sim/sounds.h"

namespace quelar::scene {

using sim::fieldHeight;
using sim::fieldWidth;

// What game over says to go on with the default keys.
inline constexpr std::string_view defaultContinueText = "PRESS C or Button(B) to continue";

// The sound requests of a game, played on the sound bank.
void PlaySounds(const std::vector<sim::SoundRequest>& requests);

// Draws a game as it stands (play, or game over), moving its draw-driven animations on by one.
void DrawGame(platform::Image& screen, sim::Simulation& game, std::string_view continueText = defaultContinueText);

// Draws a recorded game as it stands, moving nothing on, with the clock of its last tick.
void DrawRecordedGame(platform::Image& screen, sim::Simulation& game);

// The camera offset for a ship at (x, y): the ship stays at the screen centre until the camera
// meets the edge of the field.
std::pair<double, double> cameraOffset(double x, double y);

using sim::timeText;

}  // namespace quelar::scene
