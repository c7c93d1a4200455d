/*
 * Counts Step calls to move CurrentFrame and maps it to a sheet rectangle; the call that passes
 * the last frame either wraps to 0 or sets finished.
 */
#include "sim/animation.h"

namespace quelar::sim {

SpriteDetails NewSpriteDetails(int frameWidth, int frameHeight, int frameRow, int frameCol, double frameSpeed,
                               int imageNumber, bool loop, double scale) {
  SpriteDetails d;
  d.FrameWidth = frameWidth;
  d.FrameHeight = frameHeight;
  d.FrameRow = frameRow;
  d.FrameCol = frameCol;
  d.FrameSpeed = frameSpeed;
  d.ImageNumber = imageNumber;
  d.Loop = loop;
  d.Scale = scale;
  return d;
}

bool SpriteDetails::Step() {
  if (finished) return false;
  // Calls per frame: a FrameSpeed of 0.25 gives 4. Iteration 0 also divides evenly, so the first
  // call already advances.
  int n = static_cast<int>(1 / FrameSpeed);
  if (n > 0 && spriteIteration % n == 0) CurrentFrame++;
  if (CurrentFrame > ImageNumber - 1) {
    if (Loop) {
      CurrentFrame = 0;
      spriteIteration = 0;
    } else {
      finished = true;
    }
  }
  spriteIteration++;
  return true;
}

FrameRect SpriteDetails::getImageCoordinates() const {
  int cols = FrameCol > 0 ? FrameCol : 1;
  int row = CurrentFrame / cols;
  int col = CurrentFrame % cols;
  // With 6 columns of 45 pixels, frame 8 is row 1, column 2: x 90, y 45 before the origin.
  int x = col * FrameWidth + FrameOX;
  int y = row * FrameHeight + FrameOY;
  return FrameRect{x, y, x + FrameWidth, y + FrameHeight};
}

}  // namespace quelar::sim
