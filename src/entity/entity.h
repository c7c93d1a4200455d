// What every game object shares: an identifier, its size, the common base that physics user data
// points at, and the solid-colour polygon fill of the HUD.
#pragma once

#include <memory>
#include <span>

#include "common/error.h"
#include "platform/graphics.h"

namespace quelar::entity {

struct Point {
  double X = 0;
  double Y = 0;
};

struct Entity {
  int Id = 0;
  double Scale = 0;             // a meteor's size factor; 0 for the ship and bullets
  std::shared_ptr<Point> Size;  // drawn size; absent for meteors

  int GetId() const { return Id; }
};

// The next identifier of the run: the first object gets 1, and identifiers are never reused,
// not even by a new game.
Entity NewEntity();

// The base of every object a physics shape carries in its user data. The collision rules tell the
// kinds apart with dynamic_cast (to Damageable, or to Bullet).
class Object {
 public:
  virtual ~Object() = default;
};

// Appends to g a turn by angle about the world point (x, y) instead of about the origin.
void RotateAbout(platform::GeoM& g, double angle, double x, double y);
// Appends to g: a picture of w x h is centred on the world point (x, y), turned by angle about
// it, and shifted by the camera offset.
void PlaceCentred(platform::GeoM& g, double w, double h, double x, double y, double angle,
                  double offsetX, double offsetY);

// Fills the polygon through points with one colour (factors 0..1). Overlapping fan triangles of a
// non-convex outline cancel under the even-odd rule, so each inside point is covered once.
void DrawPolyShape(platform::Image& screen, std::span<const Point> points, float r, float g,
                   float b, float a);

// Module start-up: the white image and every picture of the game objects, in a fixed order.
// Answers the decoder's error of the first picture that does not decode.
Error Init();

}  // namespace quelar::entity
