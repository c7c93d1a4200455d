/*
 * Builds a bullet whose body takes the ship's position and heading and adds the ship's velocity to
 * its own.
 */
#include "sim/bullet.h"

#include "math/ieee_math.h"

namespace quelar::sim {

namespace physics = platform::physics;

std::shared_ptr<Bullet> NewBullet(const physics::Body& spaceship) {
  double w = bulletImageWidth, h = bulletImageHeight;
  auto b = std::make_shared<Bullet>();
  b->Entity.Size = std::make_shared<Point>(Point{w, h});

  // Mass and moment are fixed, not derived from the box.
  auto body = physics::Body::New(1, 10);
  // The collision box has a quarter of the picture's height: 117 by 16.75 against a drawn 117 by
  // 67.
  auto shape = physics::Shape::NewBox(body, w, 0.25 * h, 1);
  shape->SetElasticity(0);
  shape->SetFriction(0);
  // A raw pointer, which does not keep the bullet alive.
  shape->SetUserData(static_cast<Object*>(b.get()));
  b->Shape = shape;

  double a = spaceship.Angle();
  auto v = spaceship.Velocity();
  body->SetVelocity({bulletSpeed * math::Cos(a) + v.x, bulletSpeed * math::Sin(a) + v.y});
  body->SetPosition(spaceship.Position());
  body->SetAngle(a);
  return b;
}

}  // namespace quelar::sim
