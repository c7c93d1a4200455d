// What every scene shares: the logical screen size, the background picture, the three faces of
// the arcade font, and the text placement rule. Made once at start-up by Init.
#pragma once

#include <string_view>

#include "common/error.h"
#include "platform/graphics.h"
#include "platform/text.h"
#include "sim/simulation.h"

namespace quelar::scene {

constexpr int ScreenWidth = sim::ScreenWidth;
constexpr int ScreenHeight = sim::ScreenHeight;

constexpr int fontSize = 32;
constexpr int titleFontSize = 64;
constexpr int scoreFontSize = 20;

extern platform::Image background;
extern platform::Face arcadeFont;
extern platform::Face titleFont;
extern platform::Face scoreFont;

// Start-up of the scene module: the fade canvases, the random seed, the background and the
// faces, in that order. Answers the decoder's error on a corrupt picture or font.
Error Init();

// The game's own texts are placed by byte count: every glyph of the font is exactly one face size
// wide. Text from elsewhere (a player's name from a server) is measured with platform::TextWidth.
inline int CenteredX(std::string_view text, int faceSize) {
  return (ScreenWidth - static_cast<int>(text.size()) * faceSize) / 2;
}
inline int RightAlignedX(std::string_view text, int faceSize) {
  return ScreenWidth - static_cast<int>(text.size()) * faceSize;
}

}  // namespace quelar::scene
