// Laser bullets: a light box launched from the ship's centre along its heading at 1000 px/s plus
// the ship's own velocity. Bullets take no damage; the collision rules let them through the ship.
#pragma once

#include <memory>

#include "entity/entity.h"
#include "platform/physics.h"
#include "entity/drawable.h"

namespace quelar::entity {

constexpr double bulletSpeed = 1000;

class Bullet : public Object, public Drawable {
 public:
  entity::Entity Entity;
  std::shared_ptr<platform::physics::Shape> Shape;
  platform::Image bulletImage;
  bool Hit = false;  // struck something; no longer drawn

  const std::shared_ptr<platform::physics::Body>& Body() const { return Shape->GetBody(); }

  void Draw(platform::Image& screen, double offsetX, double offsetY) override;
  void Update(double, input::Input&) override {}
};

// A bullet leaving the centre of the ship's body; its body is not in any space yet.
std::shared_ptr<Bullet> NewBullet(const platform::physics::Body& spaceship);

}  // namespace quelar::entity
