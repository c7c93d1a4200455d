// Sprite-sheet animation: a grid of frames in one sheet and the state of one running animation.
// The state advances once per Draw call, not per tick.
#pragma once

#include <functional>

#include "platform/graphics.h"

namespace quelar::entity {

// A last adjustment of the draw options, in screen pixels of the scaled, not yet turned frame.
using ExtraOp = std::function<void(platform::DrawImageOptions&)>;
extern const ExtraOp NoOP;

struct SpriteDetails {
  int FrameOX = 0;
  int FrameOY = 0;
  int FrameWidth = 0;
  int FrameHeight = 0;
  int FrameRow = 0;  // not read by Draw; the meteor grids use it for their own frame walk
  int FrameCol = 0;  // frames per row of the grid
  int spriteIteration = 0;
  platform::Image Img;
  bool Loop = false;
  bool finished = false;
  double Scale = 0;  // kept for the owner's own calls
  double FrameSpeed = 0;  // frames per call
  int ImageNumber = 0;
  int CurrentFrame = 0;

  // Draws the current frame centred on (posX, posY), scaled, turned by angle about that point and
  // shifted by the camera offset, then advances the animation by one call.
  void Draw(platform::Image& screen, double angle, double posX, double posY, double offsetX,
            double offsetY, double scale, const ExtraOp& extraOp);
  // The rectangle of CurrentFrame in the sheet.
  platform::Rect getImageCoordinates() const;
};

// A record at its start, on a grid with its origin at the sheet's top-left corner.
SpriteDetails NewSpriteDetails(const platform::Image& sheet, int frameWidth, int frameHeight,
                               int frameRow, int frameCol, double frameSpeed, int imageNumber,
                               bool loop, double scale);

}  // namespace quelar::entity
