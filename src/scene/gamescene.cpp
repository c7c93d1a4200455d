#include "scene/gamescene.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "audio/audio.h"
#include "platform/window.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace physics = platform::physics;

namespace {
entity::Object* objectOf(const physics::Shape* shape) {
  return shape ? static_cast<entity::Object*>(shape->UserData()) : nullptr;
}
}  // namespace

std::unique_ptr<Scene> newGameScene(std::shared_ptr<entity::HeldRotation> rotation) {
  auto g = std::make_unique<gameScene>();
  g->Spaceship = entity::NewSpaceship(0.2, 5500, 3500, std::move(rotation));
  g->space = std::make_unique<physics::Space>();
  g->space->AddShape(g->Spaceship->Shape);
  g->space->AddBody(g->Spaceship->Body());
  g->Score = std::make_shared<component::Score>();

  gameScene* scene = g.get();
  physics::CollisionHandler handler;
  handler.preSolve = [scene](physics::Arbiter& arb, physics::Space&) {
    return scene->preSolve(arb);
  };
  handler.postSolve = [scene](physics::Arbiter& arb, physics::Space&) { scene->postSolve(arb); };
  g->space->SetCollisionHandler(std::move(handler));

  // Losses before the game began are the title's.
  g->focusLossesSeen = platform::FocusLosses();
  g->startTime = platform::Now();
  g->time = g->startTime;
  g->initGameScene();
  return g;
}

void gameScene::initGameScene() {
  for (int i = 0; i < meteorNumber; i++) {
    addMeteor(entity::CreateMeteorInSpaceshipVicinity(*Spaceship->Body(), ScreenWidth));
  }
  for (int i = 0; i < backMeteor; i++) {
    auto p = Spaceship->Body()->Position();
    addMeteor(entity::CreateMeteorBehindSpaceship(p.x, p.y, Spaceship->Body()->Velocity().x,
                                                  ScreenWidth, ScreenHeight));
  }
  audio::PlayBGM("main.ogg");
}

void gameScene::addMeteor(std::shared_ptr<entity::Meteor> meteor) {
  space->AddBody(meteor->Body());
  space->AddShape(meteor->Shape);
  meteors[meteor->Entity.Id] = std::move(meteor);
}

void gameScene::removeMeteor(const std::shared_ptr<entity::Meteor>& meteor) {
  auto keep = meteor;  // the caller's reference may be the table's own
  meteors.erase(keep->Entity.Id);
  space->RemoveBody(keep->Body());
  space->RemoveShape(keep->Shape);
}

void gameScene::removeLaser(entity::Bullet& bullet) {
  auto it = lasers.find(bullet.Entity.Id);
  if (it == lasers.end()) return;
  retiredLasers.push_back(it->second);
  lasers.erase(it);
  space->RemoveBody(bullet.Body());
  space->RemoveShape(bullet.Shape);
}

// A bullet flies through the ship that fired it. This runs for every touching pair on every step,
// and most pairs are two rocks: the ship is looked for only beside a bullet.
bool gameScene::preSolve(physics::Arbiter& arbiter) {
  entity::Object* a = objectOf(arbiter.A());
  entity::Object* b = objectOf(arbiter.B());
  auto isBullet = [](entity::Object* o) { return dynamic_cast<entity::Bullet*>(o) != nullptr; };
  auto isShip = [](entity::Object* o) { return dynamic_cast<entity::Spaceship*>(o) != nullptr; };
  return !((isBullet(a) && isShip(b)) || (isBullet(b) && isShip(a)));
}

void gameScene::postSolve(physics::Arbiter& arbiter) {
  physics::Vect impulse = arbiter.TotalImpulse();
  double x = std::fabs(impulse.x), y = std::fabs(impulse.y);
  double damage = x > y ? x : y;
  collide(objectOf(arbiter.A()), objectOf(arbiter.B()), damage);
}

void gameScene::collide(entity::Object* a, entity::Object* b, double damage) {
  sideRule(a, b, damage);
  sideRule(b, a, damage);
}

// Bullets are never Damageable, so a side that is needs no test for being a bullet: the common
// pair of two rocks then costs one cast a side.
static_assert(!std::is_base_of_v<component::Damageable, entity::Bullet>);
void gameScene::sideRule(entity::Object* side, entity::Object* other, double damage) {
  if (auto* target = dynamic_cast<component::Damageable*>(side)) {
    if (damage > damageThreshold) {
      target->SetDamage(damage);
      target->SetHit(true);
    }
    return;
  }
  auto* bullet = dynamic_cast<entity::Bullet*>(side);
  if (!bullet) return;
  auto* target = dynamic_cast<component::Damageable*>(other);
  if (!target) return;  // two bullets only push each other
  target->SetDamage(bulletDamage + damage);
  target->SetHit(true);
  Score->Hit++;
  removeLaser(*bullet);
  bullet->Hit = true;
}

}  // namespace quelar::scene
