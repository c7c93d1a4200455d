/*
 * Builds meteors and draws them. The three Create functions pick one of two sprite sheets, take or
 * work out a place, velocity and scale, and hand these to NewMeteor, which makes the physics body,
 * the hexagon and the Damage record. From then on the body holds place and angle, and Draw reads
 * both from it. Draw also moves state on: it advances the rock's animation and sets
 * Damage->Destroyed once the explosion has played out.
 */
#include "entity/meteor.h"

#include <array>
#include <cmath>
#include <numbers>

#include "entity/images.h"
#include "math/math.h"

namespace quelar::entity {

namespace physics = platform::physics;

namespace {

const SpriteDetails& getRandomMeteorSprite() { return math::IntN(2) == 0 ? meteor1 : meteor2; }

// Three in ten rocks come out at the smallest size.
double randomScale() {
  double s = math::Float64();
  return s < 0.3 ? 0.3 : s;
}

}  // namespace

std::shared_ptr<Meteor> NewMeteor(double posX, double posY, double velocityX, double velocityY,
                                  const platform::Image& meteorImage,
                                  const SpriteDetails& spriteDetails, double scale) {
  double s = scale;
  double radius = (spriteDetails.FrameWidth / 2) * s - 5 * s;
  std::array<physics::Vect, 6> vertices;
  for (int i = 0; i < 6; i++) {
    double phi = -2 * std::numbers::pi * i / 6;
    // The corners lie one pixel inside radius, which pairs with the 1 passed to NewPolygon below.
    vertices[i] = physics::Vect{(radius - 1) * std::cos(phi), (radius - 1) * std::sin(phi)};
  }

  // Mass and life both grow linearly with scale: at 0.3 a rock has mass 3 and life 300.
  double mass = 10 * s;
  auto body = physics::Body::New(mass, physics::MomentForPolygon(mass, vertices, {0, 0}, 0));
  body->SetPosition({posX, posY});
  body->SetVelocity({velocityX, velocityY});
  auto shape = physics::Shape::NewPolygon(body, vertices, 1);
  shape->SetElasticity(0);
  shape->SetFriction(0);

  auto m = std::make_shared<Meteor>();
  m->Entity = NewEntity();
  m->Entity.Scale = s;

  m->explosionSprite = std::make_shared<SpriteDetails>(
      NewSpriteDetails(meteorExplosionImg, 45, 45, 6, 6, 1, 32, false, 3 * s));

  m->meteorSpriteIteration = math::IntN(spriteDetails.FrameRow);
  m->meteorSpriteIterationRow = math::IntN(spriteDetails.FrameCol);
  m->meteorImage = meteorImage;
  // Only the address is kept, so the sprite details must outlive the meteor.
  m->meteorSprite = &spriteDetails;
  m->Damage = std::make_shared<component::Damage>(meteorLife * s, 0);
  // A raw pointer to the Object base: it does not keep the meteor alive, and whoever reads it back
  // must treat it as an Object.
  shape->SetUserData(static_cast<Object*>(m.get()));
  m->Shape = shape;
  return m;
}

std::shared_ptr<Meteor> CreateMeteorInSpaceshipVicinity(const physics::Body& spaceship,
                                                        int screenWidth) {
  int half = screenWidth / 2;
  const SpriteDetails& sprite = getRandomMeteorSprite();
  int buffX = math::IntN(half + 200);
  int dx = math::RandIntWithBuffer(-200, 200, buffX);
  // The two buffers add up to half + 200, so a small distance on one axis is made up on the other.
  // For half = 550, buffX = 300 gives buffY = 450.
  int buffY = half - buffX + 200;
  int dy = math::RandIntWithBuffer(-200, 200, buffY);
  auto p = spaceship.Position();
  double x = p.x, y = p.y;
  // Each component drifts back towards the ship's side of the ring.
  double velocityX = x + dx > x ? math::IntN(80) - 100 : math::IntN(80) + 20;
  // Speeds run from -100 to -21 on the positive side and from 20 to 99 otherwise, so neither
  // component is ever zero.
  double velocityY = y + dy > y ? math::IntN(80) - 100 : math::IntN(80) + 20;
  double scale = randomScale();
  return NewMeteor(x + dx, y + dy, velocityX, velocityY, meteorImage, sprite, scale);
}

std::shared_ptr<Meteor> CreateMeteorBehindSpaceship(double posX, double posY,
                                                    double spaceshipVelocity, int screenWidth,
                                                    int screenHeight) {
  const SpriteDetails& sprite = getRandomMeteorSprite();
  int x = math::IntN(500);
  int half = screenHeight / 2;
  int dy = math::RandInt(-half, half);
  double scale = randomScale();
  // The rock gains 60 on a ship that keeps the given velocity.
  return NewMeteor(posX - (screenWidth / 2 + x - 300), posY + dy, 60 + spaceshipVelocity, 0,
                   meteorImage, sprite, scale);
}

std::shared_ptr<Meteor> CreateSubMeteor(double posX, double posY, double scale, double velX,
                                        double VelY) {
  const SpriteDetails& sprite = getRandomMeteorSprite();
  return NewMeteor(posX, posY, velX, VelY, meteorImage, sprite, scale);
}

void Meteor::Draw(platform::Image& screen, double offsetX, double offsetY) {
  const SpriteDetails& grid = *meteorSprite;
  double s = Entity.Scale;
  auto p = Body()->Position();
  double a = Body()->Angle();
  double fw = grid.FrameWidth, fh = grid.FrameHeight;

  // Counts draws, not ticks, so the rock turns only while it is drawn.
  meteorSpriteIteration++;
  platform::DrawImageOptions op;
  op.geoM.Translate(-15, -20);
  op.geoM.Scale(s, s);
  // Together with the first shift, which is scaled too, this puts the frame's centre at (5 * s, 0)
  // from the body's position before the turn.
  op.geoM.Translate(-(fw - 40) * s * 0.5, -(fh - 40) * s * 0.5);
  op.geoM.Rotate(a);
  op.geoM.Translate(p.x, p.y);
  op.geoM.Translate(-offsetX, -offsetY);

  // Column 0 shows only once, before the first row change: the walk then restarts at column 1.
  int i = meteorSpriteIteration / (grid.FrameRow + 1);
  if (i == grid.FrameRow) {
    meteorSpriteIterationRow++;
    // 9 is FrameRow + 1 for 8 columns, the first count that gives column 1; it must change along
    // with FrameRow.
    meteorSpriteIteration = 9;
    i = 1;
  }
  if (meteorSpriteIterationRow == grid.FrameCol) meteorSpriteIterationRow = 0;

  int x0 = i * (grid.FrameWidth + 1) + grid.FrameOX;
  int y0 = meteorSpriteIterationRow * (grid.FrameHeight + 1) + grid.FrameOY;
  platform::Image frame =
      meteorImage.SubImage(platform::Rect{x0, y0, x0 + grid.FrameWidth, y0 + grid.FrameHeight});
  screen.DrawImage(frame, op);

  if (Damage->Explode) {
    explosionSprite->Draw(screen, a, p.x, p.y, offsetX, offsetY, explosionSprite->Scale, NoOP);
    // The end of the explosion is noticed only here, so an exploding meteor has to be drawn to
    // become destroyed.
    if (explosionSprite->finished) Damage->Destroyed = true;
  }
  if (Damage->Hit) {
    explosionSprite->Draw(screen, a, p.x, p.y, offsetX, offsetY, explosionSprite->Scale, NoOP);
    if (explosionSprite->finished) Damage->Hit = false;
  }
}

}  // namespace quelar::entity
