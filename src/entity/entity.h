// The drawing helpers the game objects share: placing a picture on a body, and the solid-colour
// polygon fill of the HUD.
#pragma once

#include <span>

#include "common/error.h"
#include "platform/graphics.h"
#include "sim/entity.h"

namespace quelar::entity {

using sim::Point;

// Appends to g a turn by angle about the world point (x, y) instead of about the origin.
void RotateAbout(platform::GeoM& g, double angle, double x, double y);
// Appends to g: a picture of w x h is centred on the world point (x, y), turned by angle about
// it, and shifted by the camera offset.
void PlaceCentred(platform::GeoM& g, double w, double h, double x, double y, double angle, double offsetX,
                  double offsetY);

// Fills the polygon through points with one colour (factors 0..1). Overlapping fan triangles of a
// non-convex outline cancel under the even-odd rule, so each inside point is covered once.
void DrawPolyShape(platform::Image& screen, std::span<const Point> points, float r, float g, float b, float a);

// Module start-up: the white image and every picture of the game objects, in a fixed order.
// Answers the decoder's error of the first picture that does not decode.
Error Init();

}  // namespace quelar::entity
