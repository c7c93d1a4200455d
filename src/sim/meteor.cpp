/*
 * Builds meteors: the Create functions choose a picture, a place and a speed, and NewMeteor turns
 * them into a hexagonal body, a puff and a life, all sized by one scale. The random values come
 * from the caller's rng, so the order of the draws is part of the result: moving, adding or
 * dropping one changes what the same seed gives afterwards.
 */
#include "sim/meteor.h"

#include <array>
#include <numbers>

#include "math/ieee_math.h"

namespace quelar::sim {

namespace physics = platform::physics;

namespace {

SpriteDetails rockGrid(int originY) {
  SpriteDetails d;
  d.FrameOY = originY;
  d.FrameWidth = 127;
  d.FrameHeight = 127;
  d.FrameRow = 8;
  d.FrameCol = 4;
  return d;
}

const SpriteDetails& getRandomMeteorSprite(Random& rng) { return rng.IntN(2) == 0 ? meteor1 : meteor2; }

// Three in ten rocks come out at the smallest size.
double randomScale(Random& rng) {
  double s = rng.Float64();
  return s < 0.3 ? 0.3 : s;
}

}  // namespace

const SpriteDetails meteor1 = rockGrid(0);
// The second variant starts four rows of 127 pixels down, at 508.
const SpriteDetails meteor2 = rockGrid(508);

std::shared_ptr<Meteor> NewMeteor(Random& rng, double posX, double posY, double velocityX, double velocityY,
                                  const SpriteDetails& spriteDetails, double scale) {
  double s = scale;
  // The division is between integers: 127 / 2 is 63, so scale 1 gives a radius of 58 and corners
  // 57 pixels from the centre.
  double radius = (spriteDetails.FrameWidth / 2) * s - 5 * s;
  std::array<physics::Vect, 6> vertices;
  for (int i = 0; i < 6; i++) {
    double phi = -2 * std::numbers::pi * i / 6;
    vertices[i] = physics::Vect{(radius - 1) * math::Cos(phi), (radius - 1) * math::Sin(phi)};
  }

  double mass = 10 * s;
  auto body = physics::Body::New(mass, physics::MomentForPolygon(mass, vertices, {0, 0}, 0));
  body->SetPosition({posX, posY});
  body->SetVelocity({velocityX, velocityY});
  auto shape = physics::Shape::NewPolygon(body, vertices, 1);
  shape->SetElasticity(0);
  shape->SetFriction(0);

  auto m = std::make_shared<Meteor>();
  m->Entity.Scale = s;

  // Speed 1 moves one frame per Step, so without looping the 32nd Step sets finished.
  m->explosionSprite = std::make_shared<SpriteDetails>(NewSpriteDetails(45, 45, 6, 6, 1, 32, false, 3 * s));

  m->meteorSpriteIteration = rng.IntN(spriteDetails.FrameRow);
  m->meteorSpriteIterationRow = rng.IntN(spriteDetails.FrameCol);
  // Only the address is kept: the details passed in must outlive the meteor, as the two globals
  // do.
  m->meteorSprite = &spriteDetails;
  m->Damage = std::make_shared<sim::Damage>(meteorLife * s, 0);
  shape->SetUserData(static_cast<Object*>(m.get()));
  m->Shape = shape;
  return m;
}

std::shared_ptr<Meteor> CreateMeteorInSpaceshipVicinity(Random& rng, const physics::Body& spaceship, int screenWidth) {
  int half = screenWidth / 2;
  const SpriteDetails& sprite = getRandomMeteorSprite(rng);
  int buffX = rng.IntN(half + 200);
  int dx = rng.RandIntWithBuffer(-200, 200, buffX);
  // The two buffers add up to half + 200, which keeps the ring's inner edge off the ship. At width
  // 1100, buffX 300 leaves buffY 450, and draws of 50 and -120 give dx 350 and dy -570.
  int buffY = half - buffX + 200;
  int dy = rng.RandIntWithBuffer(-200, 200, buffY);
  auto p = spaceship.Position();
  double x = p.x, y = p.y;
  // Each component drifts back towards the ship's side of the ring.
  double velocityX = x + dx > x ? rng.IntN(80) - 100 : rng.IntN(80) + 20;
  // A positive dy gives -100 to -21, any other 20 to 99, so the speed is never zero.
  double velocityY = y + dy > y ? rng.IntN(80) - 100 : rng.IntN(80) + 20;
  double scale = randomScale(rng);
  return NewMeteor(rng, x + dx, y + dy, velocityX, velocityY, sprite, scale);
}

std::shared_ptr<Meteor> CreateMeteorBehindSpaceship(Random& rng, double posX, double posY, double spaceshipVelocity,
                                                    int screenWidth, int screenHeight) {
  const SpriteDetails& sprite = getRandomMeteorSprite(rng);
  int x = rng.IntN(500);
  int half = screenHeight / 2;
  int dy = rng.RandInt(-half, half);
  double scale = randomScale(rng);
  return NewMeteor(rng, posX - (screenWidth / 2 + x - 300), posY + dy, 60 + spaceshipVelocity, 0, sprite, scale);
}

std::shared_ptr<Meteor> CreateSubMeteor(Random& rng, double posX, double posY, double scale, double velX, double VelY) {
  const SpriteDetails& sprite = getRandomMeteorSprite(rng);
  // The scale is the caller's, so randomScale is not drawn here.
  return NewMeteor(rng, posX, posY, velX, VelY, sprite, scale);
}

}  // namespace quelar::sim
