// Meteors: drifting hexagonal rocks whose size, mass and life follow one scale factor, drawn as a
// turning rock from the meteor sheet, with a puff when hit and when they explode.
#pragma once

#include <memory>

#include "component/damage.h"
#include "entity/entity.h"
#include "entity/sprite.h"
#include "platform/physics.h"
#include "entity/drawable.h"

namespace quelar::entity {

constexpr double meteorLife = 1000;

class Meteor : public Object, public Drawable, public component::Damageable {
 public:
  std::shared_ptr<platform::physics::Shape> Shape;
  entity::Entity Entity;
  std::shared_ptr<component::Damage> Damage;
  platform::Image meteorImage;
  int meteorSpriteIteration = 0;     // draw counter; the column shown is this div 9
  int meteorSpriteIterationRow = 0;  // row within the variant, 0..3
  const SpriteDetails* meteorSprite = nullptr;  // meteor1 or meteor2
  std::shared_ptr<SpriteDetails> explosionSprite;  // this meteor's own puff

  const std::shared_ptr<platform::physics::Body>& Body() const { return Shape->GetBody(); }

  void Draw(platform::Image& screen, double offsetX, double offsetY) override;
  void Update(double, input::Input&) override {}

  double GetLife() const override { return Damage->GetLife(); }
  void SetDamage(double damage) override { Damage->SetDamage(damage); }
  void SetHit(bool value) override { Damage->SetHit(value); }
};

std::shared_ptr<Meteor> NewMeteor(double posX, double posY, double velocityX, double velocityY,
                                  const platform::Image& meteorImage,
                                  const SpriteDetails& spriteDetails, double scale);

// A meteor in a diamond-shaped ring 750..1150 pixels (for a 1100-pixel screen) around the ship,
// drifting back towards the ship's side.
std::shared_ptr<Meteor> CreateMeteorInSpaceshipVicinity(
    const platform::physics::Body& spaceship, int screenWidth);
// A meteor 250..749 pixels to the left of the position, overtaking the ship from behind.
std::shared_ptr<Meteor> CreateMeteorBehindSpaceship(double posX, double posY,
                                                    double spaceshipVelocity, int screenWidth,
                                                    int screenHeight);
// A fragment of a destroyed meteor.
std::shared_ptr<Meteor> CreateSubMeteor(double posX, double posY, double scale, double velX,
                                        double VelY);

}  // namespace quelar::entity
