// Meteors: drifting hexagonal rocks whose size, mass and life follow one scale factor, with the
// puff that plays when they are hit and when they explode.
#pragma once

#include <memory>

#include "platform/physics.h"
#include "sim/animation.h"
#include "sim/damage.h"
#include "sim/entity.h"
#include "sim/random.h"

namespace quelar::sim {

constexpr double meteorLife = 1000;

// The two rock variants of the meteor sheet: the upper four rows and the lower four. FrameRow
// counts the sheet's columns and FrameCol the rows of a variant here.
extern const SpriteDetails meteor1;
extern const SpriteDetails meteor2;

class Meteor : public Object, public Damageable {
 public:
  Damageable* AsDamageable() override { return this; }

  std::shared_ptr<platform::physics::Shape> Shape;
  sim::Entity Entity;
  std::shared_ptr<sim::Damage> Damage;
  // The rock's frame walk, which only the drawing reads and moves on.
  int meteorSpriteIteration = 0;                   // draw counter; the column shown is this div 9
  int meteorSpriteIterationRow = 0;                // row within the variant, 0..3
  const SpriteDetails* meteorSprite = nullptr;     // meteor1 or meteor2
  std::shared_ptr<SpriteDetails> explosionSprite;  // this meteor's own puff

  const std::shared_ptr<platform::physics::Body>& Body() const { return Shape->GetBody(); }

  // What one draw of the meteor does to its puff: an explosion that plays out destroys the
  // meteor, a hit's puff that plays out ends the hit. shown is called for each frame of the puff
  // the draw is to show (two when a hit lands on an exploding rock).
  template <typename Shown>
  void Drawn(Shown&& shown) {
    if (Damage->Explode) {
      if (explosionSprite->Step()) shown(*explosionSprite);
      if (explosionSprite->finished) Damage->Destroyed = true;
    }
    if (Damage->Hit) {
      if (explosionSprite->Step()) shown(*explosionSprite);
      if (explosionSprite->finished) Damage->Hit = false;
    }
  }

  double GetLife() const override { return Damage->GetLife(); }
  void SetDamage(double damage) override { Damage->SetDamage(damage); }
  void SetHit(bool value) override { Damage->SetHit(value); }
};

// Every meteor draws from the game's own generator: rng.
std::shared_ptr<Meteor> NewMeteor(Random& rng, double posX, double posY, double velocityX, double velocityY,
                                  const SpriteDetails& spriteDetails, double scale);

// A meteor in a diamond-shaped ring 750..1150 pixels (for a 1100-pixel screen) around the ship,
// drifting back towards the ship's side.
std::shared_ptr<Meteor> CreateMeteorInSpaceshipVicinity(Random& rng, const platform::physics::Body& spaceship,
                                                        int screenWidth);
// A meteor 250..749 pixels to the left of the position, overtaking the ship from behind.
std::shared_ptr<Meteor> CreateMeteorBehindSpaceship(Random& rng, double posX, double posY, double spaceshipVelocity,
                                                    int screenWidth, int screenHeight);
// A fragment of a destroyed meteor.
std::shared_ptr<Meteor> CreateSubMeteor(Random& rng, double posX, double posY, double scale, double velX, double VelY);

}  // namespace quelar::sim
