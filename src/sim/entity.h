// What every game object shares: an identifier, its size, and the common base that physics user
// data points at.
#pragma once

#include <cstdint>
#include <memory>

namespace quelar::sim {

struct Point {
  double X = 0;
  double Y = 0;
};

struct Entity {
  // Given by the game the object joins, in the order objects join it: its ship is 1. 0 until then.
  // Each game counts on its own, so what one game numbers never depends on the games a process
  // played before it, and 64 bits never wrap.
  uint64_t Id = 0;
  double Scale = 0;             // a meteor's size factor; 0 for the ship and bullets
  std::shared_ptr<Point> Size;  // drawn size; absent for meteors

  uint64_t GetId() const { return Id; }
};

class Damageable;
class Bullet;

// The base of every object a physics shape carries in its user data. The collision rules ask each
// object what it is on every contact of every step; each kind answers for itself, which costs a
// tenth of what a dynamic_cast did there (a tenth of a whole re-simulation, in the profile).
class Object {
 public:
  virtual ~Object() = default;
  virtual Damageable* AsDamageable() { return nullptr; }
  virtual Bullet* AsBullet() { return nullptr; }
  virtual bool IsShip() const { return false; }
};

// The pictures the objects take their sizes from. The simulation never decodes a picture (the
// score server plays games without any), so the sizes are kept here and a test holds them against
// the embedded pictures.
constexpr int spaceshipImageWidth = 347;
constexpr int spaceshipImageHeight = 394;
constexpr int bulletImageWidth = 117;
constexpr int bulletImageHeight = 67;

}  // namespace quelar::sim
