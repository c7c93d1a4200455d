// What the menu screens (options, keys, the pad's letter grid) share: their backdrop, heading,
// rows and the hint lines at the foot, in the title's colours.
#pragma once

#include <string_view>

#include "platform/graphics.h"

namespace quelar::scene {

constexpr platform::RGBA menuChosen{255, 255, 255, 255};
constexpr platform::RGBA menuOther{150, 150, 150, 255};
constexpr platform::RGBA menuMark{200, 0, 0, 255};
constexpr platform::RGBA menuHint{128, 128, 128, 255};

// The title's star field, still and dimmed, so that the texts over it read well.
void drawMenuBackdrop(platform::Image& screen);
// A heading in the title logo's two layers, centred, at baseline y.
void drawMenuHeading(platform::Image& screen, std::string_view text, int y);
// A filled rectangle in logical pixels.
void fillRect(platform::Image& screen, double x, double y, double w, double h, platform::RGBA c);
// A line of the small face, centred, at baseline y, in the hint colour.
void drawHintLine(platform::Image& screen, std::string_view text, int y, platform::RGBA colour = menuHint);

}  // namespace quelar::scene
