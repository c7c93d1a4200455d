// The player's ship: a triangular body pushed along its axis by a main and a weaker retro
// thruster and spun by side thrusters, with its explosion.
#pragma once

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/physics.h"
#include "sim/animation.h"
#include "sim/controls.h"
#include "sim/damage.h"
#include "sim/entity.h"
#include "sim/sounds.h"

namespace quelar::sim {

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

class Spaceship : public Object, public Damageable {
 public:
  Damageable* AsDamageable() override { return this; }
  bool IsShip() const override { return true; }

  sim::Entity Entity;
  std::shared_ptr<platform::physics::Shape> Shape;
  std::shared_ptr<sim::Damage> Damage;
  double ThrustForce = thrustForce;
  bool ThrustActivated = false;
  bool RetroThrust = false;
  double RotationSpeed = 0.1;       // angular velocity added per tick of spin, rad/s
  platform::Instant ExplosionTime;  // last tick spent exploding
  double scalePixel = pixelScale;
  std::shared_ptr<SpriteDetails> thrustSprite;  // only drawn; no rule reads it
  std::shared_ptr<SpriteDetails> explosionSprite;
  double imageRatio = 0;
  std::shared_ptr<HeldRotation> Rotation;

  const std::shared_ptr<platform::physics::Body>& Body() const { return Shape->GetBody(); }

  // t: seconds since the previous tick, whose clock reading was now.
  void Update(double t, Controls& controls, platform::Instant now, std::vector<SoundRequest>& sounds);
  void RotateLeft(double t);
  void RotateRight(double t);
  void UpdatePosition(double t);
  void ActivateThrust() { ThrustActivated = true; }
  void DeActivateThrust() { ThrustActivated = false; }
  void ActivateRetroThrust() { RetroThrust = true; }
  void DeActivateRetroThrust() { RetroThrust = false; }
  // After a pause, whose ticks see no key going up: the engines whose keys and buttons are no
  // longer held stop, with their sounds.
  void StopReleasedThrusters(Controls& controls, std::vector<SoundRequest>& sounds);
  // What one draw of the ship does to the explosion the rules wait for; shown, if set, is called
  // when the draw is to show a frame of it.
  template <typename Shown>
  void Drawn(Shown&& shown) {
    if (Damage->Explode && explosionSprite->Step()) shown(*explosionSprite);
  }

  double GetLife() const override { return Damage->GetLife(); }
  void SetDamage(double damage) override { Damage->SetDamage(damage); }
  void SetHit(bool value) override { Damage->SetHit(value); }
};

// A ship whose picture is scaled by ratio, at rest at the given position, spun by the held
// rotation (none held unless given). Its body is not in any space yet.
std::shared_ptr<Spaceship> NewSpaceship(double ratio, double positionX, double positionY,
                                        std::shared_ptr<HeldRotation> rotation = std::make_shared<HeldRotation>());

}  // namespace quelar::sim
