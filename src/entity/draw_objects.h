// The game's objects as the player sees them: the ship with its flames and life bar, the rocks,
// the bullets, the puffs and the explosion. Positions are world positions; the camera offset is
// subtracted.
#pragma once

#include "platform/graphics.h"
#include "sim/bullet.h"
#include "sim/meteor.h"
#include "sim/spaceship.h"

namespace quelar::entity {

void DrawBullet(platform::Image& screen, const sim::Bullet& bullet, double offsetX, double offsetY);
// The rock, whose frame walk moves on by one.
void DrawMeteor(platform::Image& screen, sim::Meteor& meteor, double offsetX, double offsetY);
// A frame of the meteor's puff.
void DrawPuff(platform::Image& screen, const sim::Meteor& meteor, const sim::SpriteDetails& frame, double offsetX,
              double offsetY);
// The ship and its flames, unless it is destroyed.
void DrawSpaceship(platform::Image& screen, sim::Spaceship& ship, double offsetX, double offsetY);
// A frame of the ship's explosion.
void DrawExplosion(platform::Image& screen, const sim::Spaceship& ship, const sim::SpriteDetails& frame, double offsetX,
                   double offsetY);
// The HUD's life bar, at a fixed place of the screen.
void DrawLife(platform::Image& screen, const sim::Spaceship& ship);

}  // namespace quelar::entity
