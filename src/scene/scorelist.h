// The top list as the title and score screens draw it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "scores/scoreclient.h"

namespace quelar::input {
class Input;
}

namespace quelar::scene {

// One line per entry, "%2v - %-15s  %10v". A list is formatted once, when it arrives, since the
// screens draw it on every frame.
std::string FormatScoreLine(int rank, const std::string& name, uint64_t points);
std::vector<std::string> FormatScoreLines(const std::vector<scores::score>& list);
// Draws formatted lines at x 250 from baseline 350, 30 pixels apart.
void drawScores(platform::Image& screen, const std::vector<std::string>& lines);
// Where the list comes from, in small grey letters above its first line (baseline 315), clear of
// the start prompt and the name field above it.
void drawScoreCaption(platform::Image& screen, const char* caption);

// Whether any virtual button of the chosen pad went down on this tick.
bool anyGamepadVirtualButtonJustPressed(input::Input& in);

}  // namespace quelar::scene
