// Laser bullets: a light box launched from the ship's centre along its heading at 1000 px/s plus
// the ship's own velocity. Bullets take no damage; the collision rules let them through the ship.
#pragma once

#include <memory>

#include "platform/physics.h"
#include "sim/entity.h"

namespace quelar::sim {

constexpr double bulletSpeed = 1000;

class Bullet : public Object {
 public:
  Bullet* AsBullet() override { return this; }

  sim::Entity Entity;
  std::shared_ptr<platform::physics::Shape> Shape;
  bool Hit = false;  // struck something; no longer drawn

  const std::shared_ptr<platform::physics::Body>& Body() const { return Shape->GetBody(); }
};

// A bullet leaving the centre of the ship's body; its body is not in any space yet.
std::shared_ptr<Bullet> NewBullet(const platform::physics::Body& spaceship);

}  // namespace quelar::sim
