// Damage and score: the small records that collisions and the game's clock write into.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace quelar::sim {

// What collisions can hurt. The ship and the meteors answer it themselves by forwarding to
// their own Damage; bullets are not Damageable, which is how the collision rules tell them apart.
class Damageable {
 public:
  virtual ~Damageable() = default;
  virtual double GetLife() const = 0;
  virtual void SetDamage(double damage) = 0;
  virtual void SetHit(bool value) = 0;
};

struct Damage : Damageable {
  double Life = 0;
  double MaxLife = 0;      // the ship's life bar divides by it; meteors leave it 0
  bool Destroyed = false;  // the explosion is over; the scene drops the object
  bool Explode = false;    // life is gone and the explosion plays
  bool Hit = false;        // just hit; a meteor shows its puff while set

  Damage() = default;
  Damage(double life, double maxLife) : Life(life), MaxLife(maxLife) {}

  double GetLife() const override;
  // Neither clamped nor flagged: the owners decide what a low life means.
  void SetDamage(double damage) override;
  void SetHit(bool value) override;
};

// One game's result; it outlives the game scene in the score scene.
struct Score {
  uint64_t Points = 0;
  uint64_t Hit = 0;              // bullet hits
  platform::Nanos Duration = 0;  // time played
};

// The HUD clock "mm:ss:mmm" for an elapsed span, to the nearest millisecond.
std::string timeText(platform::Nanos elapsed);

}  // namespace quelar::sim
