// The player's ship: a triangular body pushed along its axis by a main and a weaker retro
// thruster and spun by side thrusters, with its engine sounds, flames, explosion and life bar.
#pragma once

#include <memory>

#include "component/damage.h"
#include "entity/entity.h"
#include "entity/sprite.h"
#include "platform/clock.h"
#include "platform/physics.h"
#include "entity/drawable.h"

namespace quelar::entity {

constexpr double thrustForce = 50;
constexpr double pixelScale = 10;
constexpr double spaceshipLife = 2500;

// The side thrusters the rotate keys hold on. They do not belong to a ship: a rotate key still
// held when a game ends keeps spinning the next game's ship until its release is seen, so the hold
// is kept by what outlives a game (the scene manager) and handed to each new ship.
struct HeldRotation {
  bool left = false;
  bool right = false;
};

class Spaceship : public Object, public Drawable, public component::Damageable {
 public:
  entity::Entity Entity;
  std::shared_ptr<platform::physics::Shape> Shape;
  std::shared_ptr<component::Damage> Damage;
  double ThrustForce = thrustForce;
  bool ThrustActivated = false;
  bool RetroThrust = false;
  double RotationSpeed = 0.1;  // angular velocity added per tick of spin, rad/s
  platform::Instant ExplosionTime;  // last tick spent exploding
  platform::Image spaceshipImage;
  double scalePixel = pixelScale;
  std::shared_ptr<SpriteDetails> thrustSprite;
  std::shared_ptr<SpriteDetails> explosionSprite;
  double imageRatio = 0;
  std::shared_ptr<HeldRotation> Rotation;

  const std::shared_ptr<platform::physics::Body>& Body() const { return Shape->GetBody(); }

  void Update(double t, input::Input& input) override;
  void RotateLeft(double t);
  void RotateRight(double t);
  void UpdatePosition(double t);
  void ActivateThrust() { ThrustActivated = true; }
  void DeActivateThrust() { ThrustActivated = false; }
  void ActivateRetroThrust() { RetroThrust = true; }
  void DeActivateRetroThrust() { RetroThrust = false; }
  // After a pause, whose ticks see no key going up: the engines whose keys and buttons are no
  // longer held stop, with their sounds.
  void StopReleasedThrusters(input::Input& input);

  void Draw(platform::Image& screen, double offsetX, double offsetY) override;
  // The HUD's life bar, at a fixed place of the screen.
  void DrawLife(platform::Image& screen);

  double GetLife() const override { return Damage->GetLife(); }
  void SetDamage(double damage) override { Damage->SetDamage(damage); }
  void SetHit(bool value) override { Damage->SetHit(value); }

 private:
  void drawSpaceship(platform::Image& screen, double offsetX, double offsetY);
  void drawThrusters(platform::Image& screen, double offsetX, double offsetY);
  void drawLeftBackThruster(platform::Image& screen, double offsetX, double offsetY);
  void drawRightBackThruster(platform::Image& screen, double offsetX, double offsetY);
};

// A ship whose picture is scaled by ratio, at rest at the given position, spun by the held
// rotation (none held unless given). Its body is not in any space yet.
std::shared_ptr<Spaceship> NewSpaceship(
    double ratio, double positionX, double positionY,
    std::shared_ptr<HeldRotation> rotation = std::make_shared<HeldRotation>());

}  // namespace quelar::entity
