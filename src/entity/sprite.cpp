#include "entity/sprite.h"

#include "entity/entity.h"

namespace quelar::entity {

const ExtraOp NoOP = [](platform::DrawImageOptions&) {};

SpriteDetails NewSpriteDetails(const platform::Image& sheet, int frameWidth, int frameHeight,
                               int frameRow, int frameCol, double frameSpeed, int imageNumber,
                               bool loop, double scale) {
  SpriteDetails d;
  d.FrameWidth = frameWidth;
  d.FrameHeight = frameHeight;
  d.FrameRow = frameRow;
  d.FrameCol = frameCol;
  d.Img = sheet;
  d.FrameSpeed = frameSpeed;
  d.ImageNumber = imageNumber;
  d.Loop = loop;
  d.Scale = scale;
  return d;
}

void SpriteDetails::Draw(platform::Image& screen, double angle, double posX, double posY,
                         double offsetX, double offsetY, double scale, const ExtraOp& extraOp) {
  if (finished) return;

  platform::DrawImageOptions op;
  op.geoM.Scale(scale, scale);
  op.geoM.Translate(posX, posY);
  op.geoM.Translate(-FrameWidth * scale * 0.5, -FrameHeight * scale * 0.5);
  if (extraOp) extraOp(op);
  RotateAbout(op.geoM, angle, posX, posY);
  op.geoM.Translate(-offsetX, -offsetY);

  int n = static_cast<int>(1 / FrameSpeed);
  if (n > 0 && spriteIteration % n == 0) CurrentFrame++;
  if (CurrentFrame > ImageNumber - 1) {
    if (Loop) {
      CurrentFrame = 0;
      spriteIteration = 0;
    } else {
      // This call still draws: the cell one past the last frame, which the sheets leave empty.
      finished = true;
    }
  }

  platform::Image frame = Img.SubImage(getImageCoordinates());
  if (frame.Width() > 0 && frame.Height() > 0) screen.DrawImage(frame, op);
  spriteIteration++;
}

platform::Rect SpriteDetails::getImageCoordinates() const {
  int cols = FrameCol > 0 ? FrameCol : 1;
  int row = CurrentFrame / cols;
  int col = CurrentFrame % cols;
  int x = col * FrameWidth + FrameOX;
  int y = row * FrameHeight + FrameOY;
  return platform::Rect{x, y, x + FrameWidth, y + FrameHeight};
}

}  // namespace quelar::entity
