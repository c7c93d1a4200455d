// The top list as the title and score screens draw it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "scene/scoreclient.h"

namespace quelar::input {
class Input;
}

namespace quelar::scene {

// One line per entry, "%2v - %-15s  %10v", at x 250 from baseline 350, 30 pixels apart.
void drawScores(platform::Image& screen, const std::vector<score>& list);
std::string FormatScoreLine(int rank, const std::string& name, uint64_t points);

// Whether any virtual button of the chosen pad went down on this tick.
bool anyGamepadVirtualButtonJustPressed(input::Input& in);

}  // namespace quelar::scene
