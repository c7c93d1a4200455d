/*
 * Builds the player's ship and carries it through each tick. Update turns key edges into thrust
 * and rotation flags, lets those flags change the body's velocity and spin, and then takes a
 * running explosion towards Destroyed. After creation the code sets velocities only and leaves the
 * position to the physics engine. The flags outlast a tick, so an engine stays on until its
 * release is seen, by Update or, after a pause, by StopReleasedThrusters.
 */
#include "sim/spaceship.h"

#include <array>
#include <utility>

#include "math/ieee_math.h"

namespace quelar::sim {

namespace physics = platform::physics;

namespace {
void play(std::vector<SoundRequest>& sounds, SoundRequest::Kind kind, const char* name, double volume = 1) {
  sounds.push_back(SoundRequest{kind, name, volume});
}
}  // namespace

std::shared_ptr<Spaceship> NewSpaceship(double ratio, double positionX, double positionY,
                                        std::shared_ptr<HeldRotation> rotation) {
  auto ship = std::make_shared<Spaceship>();
  ship->Rotation = std::move(rotation);
  double w = spaceshipImageWidth * ratio;
  double h = spaceshipImageHeight * ratio;

  ship->Entity.Size = std::make_shared<Point>(Point{w, h});

  ship->thrustSprite = std::make_shared<SpriteDetails>(NewSpriteDetails(178, 50, 4, 1, 0.1, 4, true, 1));
  ship->explosionSprite = std::make_shared<SpriteDetails>(NewSpriteDetails(64, 64, 4, 4, 0.15, 16, false, 0));

  ship->Damage = std::make_shared<sim::Damage>(spaceshipLife, spaceshipLife);
  ship->imageRatio = ratio;

  // A triangle with its nose on +x: three of the four points lie on the back edge.
  std::array<physics::Vect, 4> vertices{physics::Vect{-w / 2, -h / 2}, physics::Vect{-w / 2, 0},
                                        physics::Vect{-w / 2, h / 2}, physics::Vect{w / 2, 0}};
  double mass = 10;
  auto body = physics::Body::New(mass, physics::MomentForPolygon(mass, vertices, {0, 0}, 0));
  body->SetPosition({positionX, positionY});
  body->SetVelocity({0, 0});
  auto shape = physics::Shape::NewPolygon(body, vertices, 1);
  shape->SetElasticity(0);
  shape->SetFriction(0);
  // A plain pointer, which does not keep the ship alive: the ship owns the shape, and a shared
  // pointer back would make a cycle that is never freed. The cast settles which of the two bases
  // the address belongs to.
  shape->SetUserData(static_cast<Object*>(ship.get()));
  ship->Shape = shape;
  return ship;
}

void Spaceship::Update(double t, Controls& controls, platform::Instant now, std::vector<SoundRequest>& sounds) {
  using K = SoundRequest::Kind;
  if (Damage->Life <= 0) Damage->Explode = true;

  // The flags as the previous tick left them: an engine is heard from the tick after its key.
  if (ThrustActivated || RetroThrust) {
    // With both engines on, retro decides the volume, 0.5.
    play(sounds, K::PlayOnceSE, "thrust.ogg", RetroThrust ? 0.5 : 1);
  }
  if (Rotation->left || Rotation->right) play(sounds, K::PlayOnceSE, "minithrust.ogg");

  if (controls.IsThrustJustPressed()) ActivateThrust();
  // Presses are handled before releases, so a press and a release seen in the same tick cancel out
  // before UpdatePosition and give no push.
  if (ThrustActivated && controls.IsThrustJustReleased()) {
    DeActivateThrust();
    play(sounds, K::StopSE, "thrust.ogg");
  }
  if (controls.IsRetroThrustJustPressed()) ActivateRetroThrust();
  if (RetroThrust && controls.IsRetroThrustJustReleased()) {
    DeActivateRetroThrust();
    // Both engines share one sound. If the main one is still on, the next tick asks for the sound
    // again.
    play(sounds, K::StopSE, "thrust.ogg");
  }
  if (controls.IsRotateLeftJustPressed()) Rotation->left = true;
  if (Rotation->left && controls.IsRotateLeftJustReleased()) {
    Rotation->left = false;
    play(sounds, K::StopSE, "minithrust.ogg");
  }
  if (controls.IsRotateRightJustPressed()) Rotation->right = true;
  if (Rotation->right && controls.IsRotateRightJustReleased()) {
    Rotation->right = false;
    play(sounds, K::StopSE, "minithrust.ogg");
  }

  if (Rotation->left) RotateLeft(scalePixel * t);
  if (Rotation->right) RotateRight(scalePixel * t);
  // Time is scaled by 10 first: a tick of 1/60 s arrives as 0.1667, so main thrust adds 50 *
  // 0.1667 / 10 = 0.833 to the speed.
  UpdatePosition(scalePixel * t);

  if (Damage->Explode) {
    play(sounds, K::PlayOnceSE, "explosion.ogg");
    // Update only reads the sprite; it is Drawn that steps it.
    if (explosionSprite->finished) {
      Damage->Destroyed = true;
      Damage->Explode = false;
    }
    // Skipped on the tick that sets Destroyed, so the time stays that of the last tick still
    // exploding.
    if (!Damage->Destroyed) ExplosionTime = now;
  }
}

void Spaceship::StopReleasedThrusters(Controls& controls, std::vector<SoundRequest>& sounds) {
  using K = SoundRequest::Kind;
  // Asks whether the key is down now, because the edge of its release may have passed during the
  // pause. A key pressed meanwhile starts nothing here.
  if (ThrustActivated && !controls.IsThrustPressed()) {
    DeActivateThrust();
    play(sounds, K::StopSE, "thrust.ogg");
  }
  if (RetroThrust && !controls.IsRetroThrustPressed()) {
    DeActivateRetroThrust();
    play(sounds, K::StopSE, "thrust.ogg");
  }
  if (Rotation->left && !controls.IsRotateLeftPressed()) {
    Rotation->left = false;
    play(sounds, K::StopSE, "minithrust.ogg");
  }
  if (Rotation->right && !controls.IsRotateRightPressed()) {
    Rotation->right = false;
    play(sounds, K::StopSE, "minithrust.ogg");
  }
}

// Spin is added per tick whatever its length: the side thrusters fire in fixed puffs.
void Spaceship::RotateLeft(double) {
  auto& body = Body();
  body->Activate();
  body->SetAngularVelocity(body->AngularVelocity() - RotationSpeed);
}

void Spaceship::RotateRight(double) {
  auto& body = Body();
  body->Activate();
  body->SetAngularVelocity(body->AngularVelocity() + RotationSpeed);
}

void Spaceship::UpdatePosition(double t) {
  auto& body = Body();
  if (ThrustActivated) {
    double a = body->Angle(), m = body->Mass();
    auto v = body->Velocity();
    body->Activate();
    body->SetVelocity({v.x + ThrustForce * math::Cos(a) * t / m, v.y + ThrustForce * math::Sin(a) * t / m});
  }
  if (RetroThrust) {
    double a = body->Angle(), m = body->Mass();
    // Read again after the main engine's change, so with both on, the ship still gains half the
    // main thrust forwards.
    auto v = body->Velocity();
    body->Activate();
    body->SetVelocity({v.x - ThrustForce * math::Cos(a) * 0.5 * t / m, v.y - ThrustForce * math::Sin(a) * 0.5 * t / m});
  }
}

}  // namespace quelar::sim
