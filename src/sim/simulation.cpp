#include "sim/simulation.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace quelar::sim {

namespace physics = platform::physics;

namespace {
Object* objectOf(const physics::Shape* shape) { return shape ? static_cast<Object*>(shape->UserData()) : nullptr; }
}  // namespace

Simulation::Simulation(std::shared_ptr<HeldRotation> rotation, platform::Instant start, uint64_t seed) : rng(seed) {
  Spaceship = NewSpaceship(0.2, 5500, 3500, std::move(rotation));
  Spaceship->Entity.Id = ++lastId;
  space = std::make_unique<physics::Space>();
  space->AddShape(Spaceship->Shape);
  space->AddBody(Spaceship->Body());
  Score = std::make_shared<sim::Score>();

  physics::CollisionHandler handler;
  handler.preSolve = [this](physics::Arbiter& arb, physics::Space&) { return preSolve(arb); };
  handler.postSolve = [this](physics::Arbiter& arb, physics::Space&) { postSolve(arb); };
  space->SetCollisionHandler(std::move(handler));

  startTime = start;
  time = startTime;
  for (int i = 0; i < meteorNumber; i++) {
    addMeteor(CreateMeteorInSpaceshipVicinity(rng, *Spaceship->Body(), ScreenWidth));
  }
  for (int i = 0; i < backMeteor; i++) {
    auto p = Spaceship->Body()->Position();
    addMeteor(CreateMeteorBehindSpaceship(rng, p.x, p.y, Spaceship->Body()->Velocity().x, ScreenWidth, ScreenHeight));
  }
  request(SoundRequest::Kind::PlayBGM, "main.ogg");
}

void Simulation::request(SoundRequest::Kind kind, const char* name, double volume) {
  sounds.push_back(SoundRequest{kind, name, volume});
}

void Simulation::Drawn() {
  struct Nothing {
    void Meteor(sim::Meteor&) {}
    void Ship(sim::Spaceship&) {}
    void Frame(const Object&, const SpriteDetails&) {}
  } nothing;
  Drawn(nothing);
}

void Simulation::addMeteor(std::shared_ptr<Meteor> meteor) {
  meteor->Entity.Id = ++lastId;
  space->AddBody(meteor->Body());
  space->AddShape(meteor->Shape);
  meteors[meteor->Entity.Id] = std::move(meteor);
}

void Simulation::addLaser(std::shared_ptr<Bullet> bullet) {
  bullet->Entity.Id = ++lastId;
  space->AddShape(bullet->Shape);
  space->AddBody(bullet->Body());
  lasers[bullet->Entity.Id] = std::move(bullet);
}

void Simulation::removeMeteor(const std::shared_ptr<Meteor>& meteor) {
  auto keep = meteor;  // the caller's reference may be the table's own
  meteors.erase(keep->Entity.Id);
  space->RemoveBody(keep->Body());
  space->RemoveShape(keep->Shape);
}

void Simulation::removeLaser(Bullet& bullet) {
  auto it = lasers.find(bullet.Entity.Id);
  if (it == lasers.end()) return;
  retiredLasers.push_back(it->second);
  lasers.erase(it);
  space->RemoveBody(bullet.Body());
  space->RemoveShape(bullet.Shape);
}

// A bullet flies through the ship that fired it. This runs for every touching pair on every step,
// and most pairs are two rocks: the ship is looked for only beside a bullet.
bool Simulation::preSolve(physics::Arbiter& arbiter) {
  Object* a = objectOf(arbiter.A());
  Object* b = objectOf(arbiter.B());
  if (!a || !b) return true;
  return !((a->AsBullet() && b->IsShip()) || (b->AsBullet() && a->IsShip()));
}

void Simulation::postSolve(physics::Arbiter& arbiter) {
  physics::Vect impulse = arbiter.TotalImpulse();
  double x = std::fabs(impulse.x), y = std::fabs(impulse.y);
  double damage = x > y ? x : y;
  collide(objectOf(arbiter.A()), objectOf(arbiter.B()), damage);
}

void Simulation::collide(Object* a, Object* b, double damage) {
  sideRule(a, b, damage);
  sideRule(b, a, damage);
}

// Bullets are never Damageable, so a side that is needs no test for being a bullet: the common
// pair of two rocks then costs one question a side.
static_assert(!std::is_base_of_v<Damageable, Bullet>);
void Simulation::sideRule(Object* side, Object* other, double damage) {
  if (!side) return;
  if (auto* target = side->AsDamageable()) {
    if (damage > damageThreshold) {
      target->SetDamage(damage);
      target->SetHit(true);
    }
    return;
  }
  auto* bullet = side->AsBullet();
  if (!bullet) return;
  auto* target = other ? other->AsDamageable() : nullptr;
  if (!target) return;  // two bullets only push each other
  target->SetDamage(bulletDamage + damage);
  target->SetHit(true);
  Score->Hit++;
  removeLaser(*bullet);
  bullet->Hit = true;
}

}  // namespace quelar::sim
