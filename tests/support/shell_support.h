// Helpers shared by the tests that run the whole game in process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quelar::testsupport {

// Points HOME at a temporary directory whose ALSA "default" is the null device (and where the
// local top list goes), clears the score server settings, and runs the game's module start-up
// once per process.
void StartGameModulesOnce();

// Expects pixels close to colour inside the text band of n characters of a face of size s whose
// baseline starts at (x, y), and next to none of that colour in the rows just above it.
void ExpectTextBand(const std::vector<uint8_t>& px, int x, int y, int n, int s, std::array<int, 3> colour,
                    const std::string& what);

// Writes the 1100 x 700 screen as a PNG into the test output folder (for looking at it).
void SaveScreenshot(const std::vector<uint8_t>& px, const std::string& name);

}  // namespace quelar::testsupport
