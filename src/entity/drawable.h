// What the game scene draws: the ship, meteors and bullets. Only the ship's Update is ever
// called; the others answer it with nothing.
#pragma once

#include "platform/graphics.h"

namespace quelar::input {
class Input;
}

namespace quelar::entity {

class Drawable {
 public:
  virtual ~Drawable() = default;
  // Draws with the camera offset subtracted from world positions.
  virtual void Draw(platform::Image& screen, double offsetX, double offsetY) = 0;
  // t: seconds since the previous tick.
  virtual void Update(double t, input::Input& input) = 0;
};

}  // namespace quelar::entity
