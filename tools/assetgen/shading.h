// Colour ramps and lighting shared by the pictures.
#pragma once

#include <vector>

#include "raster.h"

namespace assetgen {

// A straight-colour gradient through evenly spaced stops; t is clamped to [0, 1].
Rgba ramp(const std::vector<Rgba>& stops, float t);

// Fire: from transparent dark red through orange and yellow to white as heat goes 0 -> 1.
Rgba fireColour(float heat);

// Shade of a raised shape: `sdf` gives its outline; within `bevel` pixels of the edge the surface
// tilts, and the side facing the light (from the upper left) brightens.
Rgba bevelled(const Sdf& sdf, Vec2 p, Rgba base, float bevel);

}  // namespace assetgen
