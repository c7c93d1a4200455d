// Drawing sprite-sheet animations: the frame a record shows, from its sheet.
#pragma once

#include <functional>

#include "platform/graphics.h"
#include "sim/animation.h"

namespace quelar::entity {

// A last adjustment of the draw options, in screen pixels of the scaled, not yet turned frame.
using ExtraOp = std::function<void(platform::DrawImageOptions&)>;
extern const ExtraOp NoOP;

// Draws the record's current frame of sheet centred on (posX, posY), scaled, turned by angle
// about that point and shifted by the camera offset.
void DrawFrame(platform::Image& screen, const sim::SpriteDetails& s, const platform::Image& sheet, double angle,
               double posX, double posY, double offsetX, double offsetY, double scale, const ExtraOp& extraOp);
// One draw call of a running animation: moves the record on and draws the frame it then shows;
// a finished record draws nothing.
void DrawSprite(platform::Image& screen, sim::SpriteDetails& s, const platform::Image& sheet, double angle, double posX,
                double posY, double offsetX, double offsetY, double scale, const ExtraOp& extraOp);

}  // namespace quelar::entity
