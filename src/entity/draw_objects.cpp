/*
 * Turns the state of the simulated ship, rocks and bullets into pictures on the screen. A body's
 * position and angle place its picture in the world, and the camera offset is taken off; the life
 * bar uses neither. Drawing a rock also moves its frame walk on, so the walk keeps pace with the
 * draws, not with the simulation.
 */
#include "entity/draw_objects.h"

#include <algorithm>
#include <array>
#include <numbers>

#include "entity/entity.h"
#include "entity/images.h"
#include "entity/sprite.h"

namespace quelar::entity {

void DrawBullet(platform::Image& screen, const sim::Bullet& bullet, double offsetX, double offsetY) {
  if (bullet.Hit) return;
  auto p = bullet.Body()->Position();
  double a = bullet.Body()->Angle();
  platform::DrawImageOptions op;
  PlaceCentred(op.geoM, bullet.Entity.Size->X, bullet.Entity.Size->Y, p.x, p.y, a, offsetX, offsetY);
  op.filter = platform::Filter::Linear;
  screen.DrawImage(bulletImage, op);
}

void DrawMeteor(platform::Image& screen, sim::Meteor& m, double offsetX, double offsetY) {
  const sim::SpriteDetails& grid = *m.meteorSprite;
  double s = m.Entity.Scale;
  auto p = m.Body()->Position();
  double a = m.Body()->Angle();
  double fw = grid.FrameWidth, fh = grid.FrameHeight;

  m.meteorSpriteIteration++;
  platform::DrawImageOptions op;
  // Brings the turning point to the origin before the rotation. The steps add up to -(fw / 2 - 5)
  // * s across and -fh * s / 2 down: fw = 100, fh = 80 and s = 0.5 give -22.5 and -20, so the rock
  // turns about a point 5 frame pixels left of the frame's centre.
  op.geoM.Translate(-15, -20);
  op.geoM.Scale(s, s);
  op.geoM.Translate(-(fw - 40) * s * 0.5, -(fh - 40) * s * 0.5);
  op.geoM.Rotate(a);
  op.geoM.Translate(p.x, p.y);
  op.geoM.Translate(-offsetX, -offsetY);

  // Column 0 shows only once, before the first row change: the walk then restarts at column 1.
  int i = m.meteorSpriteIteration / (grid.FrameRow + 1);
  // FrameRow counts the columns and FrameCol the rows. With FrameRow = 5 a column lasts 6 draws:
  // at iteration 30 i is 5, one past the last column, so the walk enters the next row and falls
  // back to 9, where 9 / 6 = 1 agrees with i.
  if (i == grid.FrameRow) {
    m.meteorSpriteIterationRow++;
    m.meteorSpriteIteration = 9;
    i = 1;
  }
  if (m.meteorSpriteIterationRow == grid.FrameCol) m.meteorSpriteIterationRow = 0;

  // Neighbouring cells lie one pixel apart, hence the + 1: with FrameWidth = 64, column 2 starts
  // 130 pixels after FrameOX.
  int x0 = i * (grid.FrameWidth + 1) + grid.FrameOX;
  int y0 = m.meteorSpriteIterationRow * (grid.FrameHeight + 1) + grid.FrameOY;
  platform::Image frame = meteorImage.SubImage(platform::Rect{x0, y0, x0 + grid.FrameWidth, y0 + grid.FrameHeight});
  screen.DrawImage(frame, op);
}

void DrawPuff(platform::Image& screen, const sim::Meteor& m, const sim::SpriteDetails& frame, double offsetX,
              double offsetY) {
  auto p = m.Body()->Position();
  DrawFrame(screen, frame, meteorExplosionImg, m.Body()->Angle(), p.x, p.y, offsetX, offsetY, frame.Scale, NoOP);
}

namespace {

// Two flame frames, one above the other, make one flame centred on the ship's axis behind it.
void drawThrusters(platform::Image& screen, sim::Spaceship& ship, double offsetX, double offsetY) {
  auto p = ship.Body()->Position();
  double a = ship.Body()->Angle();
  double r = ship.imageRatio;
  double fw = ship.thrustSprite->FrameWidth, fh = ship.thrustSprite->FrameHeight;
  double sizeX = ship.Entity.Size->X;
  double x = fw * r - sizeX / 2;
  // In the later two shifts fw * r cancels out, so both flames move by fw * r / 2 - sizeX across;
  // the second has a y smaller by 50 * r.
  DrawSprite(screen, *ship.thrustSprite, thrusterImage, a, p.x, p.y, offsetX, offsetY, r,
             [=](platform::DrawImageOptions& op) {
               op.geoM.Translate(fw * r / 2, fh * r / 2);
               op.geoM.Translate(-fw * r - sizeX / 2, 0);
               op.geoM.Translate(x, 0);
             });
  DrawSprite(screen, *ship.thrustSprite, thrusterImage, a, p.x, p.y, offsetX, offsetY, r,
             [=](platform::DrawImageOptions& op) {
               op.geoM.Translate(fw * r / 2, fh * r / 2);
               op.geoM.Translate(-fw * r - sizeX / 2, -25 * r);
               op.geoM.Translate(x, -25 * r);
             });
}

// The side flames are turned half round so that they point forward along the flanks; dy puts
// one on the left flank (+30) or the right one (-30).
void drawBackThruster(platform::Image& screen, sim::Spaceship& ship, double offsetX, double offsetY, double dy) {
  auto p = ship.Body()->Position();
  DrawSprite(screen, *ship.thrustSprite, thrusterImage, ship.Body()->Angle() + std::numbers::pi, p.x, p.y, offsetX,
             offsetY, 0.2, [dy](platform::DrawImageOptions& op) { op.geoM.Translate(-10, dy); });
}

}  // namespace

void DrawSpaceship(platform::Image& screen, sim::Spaceship& ship, double offsetX, double offsetY) {
  if (ship.Damage->Destroyed) return;
  auto p = ship.Body()->Position();
  double a = ship.Body()->Angle();
  platform::DrawImageOptions op;
  op.geoM.Scale(ship.imageRatio, ship.imageRatio);
  // The scale is already in geoM, so Size must be the scaled size for the hull to turn about its
  // body's position.
  PlaceCentred(op.geoM, ship.Entity.Size->X, ship.Entity.Size->Y, p.x, p.y, a, offsetX, offsetY);
  op.filter = platform::Filter::Linear;
  screen.DrawImage(spaceshipImage, op);

  if (ship.ThrustActivated) drawThrusters(screen, ship, offsetX, offsetY);
  if (ship.RetroThrust) {
    drawBackThruster(screen, ship, offsetX, offsetY, 30);
    drawBackThruster(screen, ship, offsetX, offsetY, -30);
  }
  if (ship.Rotation->left) drawBackThruster(screen, ship, offsetX, offsetY, 30);
  if (ship.Rotation->right) drawBackThruster(screen, ship, offsetX, offsetY, -30);
}

void DrawExplosion(platform::Image& screen, const sim::Spaceship& ship, const sim::SpriteDetails& frame, double offsetX,
                   double offsetY) {
  auto p = ship.Body()->Position();
  DrawFrame(screen, frame, explosionImage, ship.Body()->Angle(), p.x, p.y, offsetX, offsetY, 1.5, NoOP);
}

void DrawLife(platform::Image& screen, const sim::Spaceship& ship) {
  std::array<Point, 4> full{Point{20, 20}, Point{220, 20}, Point{220, 30}, Point{20, 30}};
  // Life can be below zero, which would draw the bar to the left of its frame. Half of MaxLife
  // gives 200 * 0.5 + 20 = 120, midway between 20 and 220.
  double life = std::max(ship.Damage->Life, 0.0);
  double sizeX = 200 * life / ship.Damage->MaxLife + 20;
  std::array<Point, 4> bar{Point{20, 20}, Point{sizeX, 20}, Point{sizeX, 30}, Point{20, 30}};
  // Red goes first, so that it shows only where the green bar ends.
  DrawPolyShape(screen, full, 1, 0, 0, 1);
  DrawPolyShape(screen, bar, 0, 1, 0, 1);
}

}  // namespace quelar::entity
