/*
 * Turns key presses into engine flags, and those flags into sound, velocity changes and flames.
 * Update reads the keys first, then applies spin and thrust to the physics body; it sets
 * velocities only and leaves moving the body to the physics. Draw places the picture and flames
 * from the body's position and angle. Destruction needs both: Update raises Damage->Explode, Draw
 * plays the explosion, and a later Update sees it finished and sets Damage->Destroyed.
 */
#include "entity/spaceship.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "audio/audio.h"
#include "entity/images.h"
#include "input/input.h"

namespace quelar::entity {

namespace physics = platform::physics;

std::shared_ptr<Spaceship> NewSpaceship(double ratio, double positionX, double positionY,
                                        std::shared_ptr<HeldRotation> rotation) {
  auto ship = std::make_shared<Spaceship>();
  // Shared with the caller, so the flags outlast this ship. Update reads it without a check, so it
  // must not be null.
  ship->Rotation = std::move(rotation);
  double w = spaceshipImage.Width() * ratio;
  double h = spaceshipImage.Height() * ratio;

  ship->Entity = NewEntity();
  // The size is that of the scaled picture; the flames are placed by it later.
  ship->Entity.Size = std::make_shared<Point>(Point{w, h});

  ship->thrustSprite = std::make_shared<SpriteDetails>(
      NewSpriteDetails(thrusterImage, 178, 50, 4, 1, 0.1, 4, true, 1));
  ship->explosionSprite = std::make_shared<SpriteDetails>(
      NewSpriteDetails(explosionImage, 64, 64, 4, 4, 0.15, 16, false, 0));

  ship->Damage = std::make_shared<component::Damage>(spaceshipLife, spaceshipLife);
  ship->spaceshipImage = spaceshipImage;
  ship->imageRatio = ratio;

  // A triangle with its nose on +x: three of the four points lie on the back edge.
  std::array<physics::Vect, 4> vertices{
      physics::Vect{-w / 2, -h / 2}, physics::Vect{-w / 2, 0}, physics::Vect{-w / 2, h / 2},
      physics::Vect{w / 2, 0}};
  double mass = 10;
  // The corners are measured from the picture's middle, which is also where drawSpaceship centres
  // the picture on the body, so outline and picture stay aligned.
  auto body = physics::Body::New(mass, physics::MomentForPolygon(mass, vertices, {0, 0}, 0));
  body->SetPosition({positionX, positionY});
  body->SetVelocity({0, 0});
  auto shape = physics::Shape::NewPolygon(body, vertices, 1);
  shape->SetElasticity(0);
  shape->SetFriction(0);
  shape->SetUserData(static_cast<Object*>(ship.get()));
  ship->Shape = shape;
  return ship;
}

void Spaceship::Update(double t, input::Input& input) {
  if (Damage->Life <= 0) Damage->Explode = true;

  // The flags as the previous tick left them: an engine is heard from the tick after its key.
  if (ThrustActivated || RetroThrust) audio::PlayOnceSE("thrust.ogg", RetroThrust ? 0.5 : 1);
  if (Rotation->left || Rotation->right) audio::PlayOnceSE("minithrust.ogg", 1);

  if (input.IsThrustJustPressed()) ActivateThrust();
  // Release is tested after press, so a key that goes down and up within one tick leaves the
  // engine off.
  if (ThrustActivated && input.IsThrustJustReleased()) {
    DeActivateThrust();
    audio::StopSE("thrust.ogg");
  }
  if (input.IsRetroThrustJustPressed()) ActivateRetroThrust();
  if (RetroThrust && input.IsRetroThrustJustReleased()) {
    DeActivateRetroThrust();
    // Both engines share this sound, so stopping one silences the other as well; if that one is
    // still on, the next Update asks for the sound again.
    audio::StopSE("thrust.ogg");
  }
  if (input.IsRotateLeftJustPressed()) Rotation->left = true;
  if (Rotation->left && input.IsRotateLeftJustReleased()) {
    Rotation->left = false;
    audio::StopSE("minithrust.ogg");
  }
  if (input.IsRotateRightJustPressed()) Rotation->right = true;
  if (Rotation->right && input.IsRotateRightJustReleased()) {
    Rotation->right = false;
    audio::StopSE("minithrust.ogg");
  }

  if (Rotation->left) RotateLeft(scalePixel * t);
  if (Rotation->right) RotateRight(scalePixel * t);
  // Runs after the key handling, so a key pressed this tick already pushes the ship in this tick.
  UpdatePosition(scalePixel * t);

  if (Damage->Explode) {
    audio::PlayOnceSE("explosion.ogg", 1);
    // Destroyed replaces Explode here, which makes Draw leave out both ship and explosion from now
    // on.
    if (explosionSprite->finished) {
      Damage->Destroyed = true;
      Damage->Explode = false;
    }
    if (!Damage->Destroyed) ExplosionTime = platform::Now();
  }
}

// Looks at whether keys are down now, not at their release. It only switches engines off: a key
// first pressed during the pause starts nothing here.
void Spaceship::StopReleasedThrusters(input::Input& input) {
  if (ThrustActivated && !input.IsThrustPressed()) {
    DeActivateThrust();
    audio::StopSE("thrust.ogg");
  }
  if (RetroThrust && !input.IsRetroThrustPressed()) {
    DeActivateRetroThrust();
    audio::StopSE("thrust.ogg");
  }
  if (Rotation->left && !input.IsRotateLeftPressed()) {
    Rotation->left = false;
    audio::StopSE("minithrust.ogg");
  }
  if (Rotation->right && !input.IsRotateRightPressed()) {
    Rotation->right = false;
    audio::StopSE("minithrust.ogg");
  }
}

// Spin is added per tick whatever its length: the side thrusters fire in fixed puffs.
void Spaceship::RotateLeft(double) {
  auto& body = Body();
  body->Activate();
  // Ten ticks of holding add up to 1 rad/s. Letting go only ends the adding, and the spin gained
  // stays until something counters it.
  body->SetAngularVelocity(body->AngularVelocity() - RotationSpeed);
}

void Spaceship::RotateRight(double) {
  auto& body = Body();
  body->Activate();
  // With both sides held, this cancels what RotateLeft took off in the same tick.
  body->SetAngularVelocity(body->AngularVelocity() + RotationSpeed);
}

// t arrives already multiplied by scalePixel. With force 50, mass 10 and a tick of 1/60, the main
// engine adds 50 * (10 / 60) / 10, about 0.83, along the nose.
void Spaceship::UpdatePosition(double t) {
  auto& body = Body();
  if (ThrustActivated) {
    double a = body->Angle(), m = body->Mass();
    auto v = body->Velocity();
    body->Activate();
    body->SetVelocity({v.x + ThrustForce * std::cos(a) * t / m,
                       v.y + ThrustForce * std::sin(a) * t / m});
  }
  if (RetroThrust) {
    double a = body->Angle(), m = body->Mass();
    // Velocity is read again, so with both engines on the retro half is taken from the thrust just
    // added, leaving half the forward push.
    auto v = body->Velocity();
    body->Activate();
    body->SetVelocity({v.x - ThrustForce * std::cos(a) * 0.5 * t / m,
                       v.y - ThrustForce * std::sin(a) * 0.5 * t / m});
  }
}

void Spaceship::Draw(platform::Image& screen, double offsetX, double offsetY) {
  // The ship stays visible beneath its explosion until Destroyed is set.
  if (!Damage->Destroyed) drawSpaceship(screen, offsetX, offsetY);
  if (Damage->Explode) {
    auto p = Body()->Position();
    explosionSprite->Draw(screen, Body()->Angle(), p.x, p.y, offsetX, offsetY, 1.5, NoOP);
  }
}

void Spaceship::drawSpaceship(platform::Image& screen, double offsetX, double offsetY) {
  auto p = Body()->Position();
  double a = Body()->Angle();
  platform::DrawImageOptions op;
  op.geoM.Scale(imageRatio, imageRatio);
  // Takes the scaled size, since the picture has already been scaled by imageRatio.
  PlaceCentred(op.geoM, Entity.Size->X, Entity.Size->Y, p.x, p.y, a, offsetX, offsetY);
  op.filter = platform::Filter::Linear;
  screen.DrawImage(spaceshipImage, op);

  if (ThrustActivated) drawThrusters(screen, offsetX, offsetY);
  if (RetroThrust) {
    drawLeftBackThruster(screen, offsetX, offsetY);
    drawRightBackThruster(screen, offsetX, offsetY);
  }
  if (Rotation->left) drawLeftBackThruster(screen, offsetX, offsetY);
  if (Rotation->right) drawRightBackThruster(screen, offsetX, offsetY);
}

// Two flame frames, one above the other, make one flame centred on the ship's axis behind it.
void Spaceship::drawThrusters(platform::Image& screen, double offsetX, double offsetY) {
  auto p = Body()->Position();
  double a = Body()->Angle();
  double r = imageRatio;
  double fw = thrustSprite->FrameWidth, fh = thrustSprite->FrameHeight;
  double sizeX = Entity.Size->X;
  // Cancels part of the shifts below: the flame's centre ends up at fw * r / 2 - sizeX along the
  // axis. Across it, a frame height of 50 gives 25 * r for the first frame and -25 * r for the
  // second.
  double x = fw * r - sizeX / 2;
  thrustSprite->Draw(screen, a, p.x, p.y, offsetX, offsetY, r,
                     [=](platform::DrawImageOptions& op) {
                       op.geoM.Translate(fw * r / 2, fh * r / 2);
                       op.geoM.Translate(-fw * r - sizeX / 2, 0);
                       op.geoM.Translate(x, 0);
                     });
  thrustSprite->Draw(screen, a, p.x, p.y, offsetX, offsetY, r,
                     [=](platform::DrawImageOptions& op) {
                       op.geoM.Translate(fw * r / 2, fh * r / 2);
                       op.geoM.Translate(-fw * r - sizeX / 2, -25 * r);
                       op.geoM.Translate(x, -25 * r);
                     });
}

// The side flames are turned half round so that they point forward along the flanks.
void Spaceship::drawLeftBackThruster(platform::Image& screen, double offsetX, double offsetY) {
  auto p = Body()->Position();
  // The shift is made before the half turn, so (-10, 30) ends up 10 ahead and 30 to the left of
  // the ship's centre. Shift and scale are fixed numbers that do not follow imageRatio.
  thrustSprite->Draw(screen, Body()->Angle() + std::numbers::pi, p.x, p.y, offsetX, offsetY, 0.2,
                     [](platform::DrawImageOptions& op) { op.geoM.Translate(-10, 30); });
}

void Spaceship::drawRightBackThruster(platform::Image& screen, double offsetX, double offsetY) {
  auto p = Body()->Position();
  thrustSprite->Draw(screen, Body()->Angle() + std::numbers::pi, p.x, p.y, offsetX, offsetY, 0.2,
                     [](platform::DrawImageOptions& op) { op.geoM.Translate(-10, -30); });
}

void Spaceship::DrawLife(platform::Image& screen) {
  std::array<Point, 4> full{Point{20, 20}, Point{220, 20}, Point{220, 30}, Point{20, 30}};
  // Keeps the bar from running backwards past its left edge. Update still takes a life of 0 as
  // dead.
  if (Damage->Life < 0) Damage->Life = 0;
  // The bar spans 20 to 220: half life ends at 120, no life at 20.
  double sizeX = 200 * Damage->Life / Damage->MaxLife + 20;
  std::array<Point, 4> life{Point{20, 20}, Point{sizeX, 20}, Point{sizeX, 30}, Point{20, 30}};
  DrawPolyShape(screen, full, 1, 0, 0, 1);
  // Drawn second, so green covers red and the lost part shows.
  DrawPolyShape(screen, life, 0, 1, 0, 1);
}

}  // namespace quelar::entity
