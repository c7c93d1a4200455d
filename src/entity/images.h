// The pictures of the game objects, decoded once by Init and only read afterwards. Internal to
// the entity module.
#pragma once

#include "platform/graphics.h"

namespace quelar::entity {

extern platform::Image emptyImage;     // 3 x 3 opaque white
extern platform::Image emptySubImage;  // its middle pixel, the source of solid fills
extern platform::Image bulletImage;
extern platform::Image meteorImage;
extern platform::Image meteorExplosionImg;
extern platform::Image thrusterImage;
extern platform::Image explosionImage;
extern platform::Image spaceshipImage;

}  // namespace quelar::entity
