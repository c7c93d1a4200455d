#include "scene/gamescene.h"

#include <cmath>

#include "audio/audio.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace physics = platform::physics;

int meteorNumber = numberOfMeteorAtStart;
int backMeteor = 0;

namespace {
entity::Object* objectOf(const physics::Shape* shape) {
  return shape ? static_cast<entity::Object*>(shape->UserData()) : nullptr;
}
}  // namespace

std::unique_ptr<Scene> newGameScene() {
  meteorNumber = numberOfMeteorAtStart;
  backMeteor = 0;

  auto g = std::make_unique<gameScene>();
  g->Spaceship = entity::NewSpaceship(0.2, 5500, 3500);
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

// A bullet flies through the ship that fired it.
bool gameScene::preSolve(physics::Arbiter& arbiter) {
  entity::Object* a = objectOf(arbiter.A());
  entity::Object* b = objectOf(arbiter.B());
  bool aBullet = dynamic_cast<entity::Bullet*>(a) != nullptr;
  bool bBullet = dynamic_cast<entity::Bullet*>(b) != nullptr;
  bool aShip = dynamic_cast<entity::Spaceship*>(a) != nullptr;
  bool bShip = dynamic_cast<entity::Spaceship*>(b) != nullptr;
  return !((aBullet && bShip) || (bBullet && aShip));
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

void gameScene::sideRule(entity::Object* side, entity::Object* other, double damage) {
  if (auto* bullet = dynamic_cast<entity::Bullet*>(side)) {
    auto* target = dynamic_cast<component::Damageable*>(other);
    if (!target) return;  // two bullets only push each other
    target->SetDamage(bulletDamage + damage);
    target->SetHit(true);
    Score->Hit++;
    removeLaser(*bullet);
    bullet->Hit = true;
    return;
  }
  auto* target = dynamic_cast<component::Damageable*>(side);
  if (target && damage > damageThreshold) {
    target->SetDamage(damage);
    target->SetHit(true);
  }
}

}  // namespace quelar::scene
