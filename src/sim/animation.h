// Sprite-sheet animation state: which frame of a grid shows. It advances once per draw of its
// owner, not per tick, and the rules read it (a meteor's finished puff destroys the meteor), so it
// belongs to the simulation; the sheets and the drawing stay with the view.
#pragma once

namespace quelar::sim {

// A rectangle of a sheet, in pixels, [x0, x1) x [y0, y1).
struct FrameRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct SpriteDetails {
  int FrameOX = 0;
  int FrameOY = 0;
  int FrameWidth = 0;
  int FrameHeight = 0;
  int FrameRow = 0;  // not read by Step; the meteor grids use it for their own frame walk
  int FrameCol = 0;  // frames per row of the grid
  int spriteIteration = 0;
  bool Loop = false;
  bool finished = false;
  double Scale = 0;       // kept for the owner's own calls
  double FrameSpeed = 0;  // frames per call
  int ImageNumber = 0;
  int CurrentFrame = 0;

  // One draw call: a finished record answers false and stays as it is; otherwise the record
  // moves on and answers true, and the call shows getImageCoordinates(), which after the last
  // frame is the cell one past it (the sheets leave it empty).
  bool Step();
  // The rectangle of CurrentFrame in the sheet.
  FrameRect getImageCoordinates() const;
};

// A record at its start, on a grid with its origin at the sheet's top-left corner.
SpriteDetails NewSpriteDetails(int frameWidth, int frameHeight, int frameRow, int frameCol, double frameSpeed,
                               int imageNumber, bool loop, double scale);

}  // namespace quelar::sim
