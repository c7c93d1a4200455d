/*
 * Draws one frame of a sprite sheet, either as it stands or after moving the animation on.
 * DrawSprite steps the record first, then hands it to DrawFrame, which reads the frame to cut out.
 */
#include "entity/sprite.h"

#include "entity/entity.h"

namespace quelar::entity {

const ExtraOp NoOP = [](platform::DrawImageOptions&) {};

void DrawFrame(platform::Image& screen, const sim::SpriteDetails& s, const platform::Image& sheet, double angle,
               double posX, double posY, double offsetX, double offsetY, double scale, const ExtraOp& extraOp) {
  platform::DrawImageOptions op;
  op.geoM.Scale(scale, scale);
  op.geoM.Translate(posX, posY);
  op.geoM.Translate(-s.FrameWidth * scale * 0.5, -s.FrameHeight * scale * 0.5);
  // Comes before the turn, so the caller's shift turns with the sprite; the camera offset follows
  // it and stays in screen directions.
  if (extraOp) extraOp(op);
  RotateAbout(op.geoM, angle, posX, posY);
  op.geoM.Translate(-offsetX, -offsetY);

  sim::FrameRect r = s.getImageCoordinates();
  platform::Image frame = sheet.SubImage(platform::Rect{r.x0, r.y0, r.x1, r.y1});
  if (frame.Width() > 0 && frame.Height() > 0) screen.DrawImage(frame, op);
}

void DrawSprite(platform::Image& screen, sim::SpriteDetails& s, const platform::Image& sheet, double angle, double posX,
                double posY, double offsetX, double offsetY, double scale, const ExtraOp& extraOp) {
  if (s.Step()) DrawFrame(screen, s, sheet, angle, posX, posY, offsetX, offsetY, scale, extraOp);
}

}  // namespace quelar::entity
