// The ship, meteors and bullets as physics objects: sizes, masses, lives, launch velocities,
// thrust integration.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/bullet.h"
#include "sim/meteor.h"
#include "sim/replay.h"
#include "sim/simulation.h"
#include "sim/spaceship.h"

namespace quelar::sim {
namespace {

// No picture, window or sound is started here: the rules stand on their own.
class ObjectsTest : public ::testing::Test {
 protected:
  Random rng{7};
};

TEST_F(ObjectsTest, MeteorFollowsItsScale) {
  struct Case {
    double scale, radius, mass, life, puffScale;
  };
  for (auto c : {Case{0.3, 17.4, 3, 300, 0.9}, Case{1, 58, 10, 1000, 3}}) {
    auto m = NewMeteor(rng, 10, 20, 30, 40, meteor2, c.scale);
    EXPECT_NEAR(m->Body()->Mass(), c.mass, 1e-9) << c.scale;
    EXPECT_NEAR(m->Damage->Life, c.life, 1e-9) << c.scale;
    EXPECT_EQ(m->Damage->MaxLife, 0);
    EXPECT_NEAR(m->explosionSprite->Scale, c.puffScale, 1e-9);
    EXPECT_EQ(m->Entity.Size, nullptr);
    EXPECT_EQ(m->Body()->Position().x, 10);
    EXPECT_EQ(m->Body()->Velocity().y, 40);
    EXPECT_EQ(m->Shape->UserData(), static_cast<Object*>(m.get()));
    EXPECT_GE(m->meteorSpriteIteration, 0);
    EXPECT_LT(m->meteorSpriteIteration, 8);
    EXPECT_GE(m->meteorSpriteIterationRow, 0);
    EXPECT_LT(m->meteorSpriteIterationRow, 4);
  }
}

// A score server proves games for weeks in one process. What a game numbers its objects, which
// orders its tables, must not depend on the games played before it: a counter shared by them all
// would in time wrap and reorder the tables of a game in flight.
TEST(Identifiers, EachGameNumbersItsObjectsFromOneInTheOrderTheyJoinIt) {
  auto numbers = [](uint64_t seed) {
    Simulation game(std::make_shared<HeldRotation>(), platform::Instant{1'000'000'000}, seed);
    struct Fire : RecordedControls {
      using RecordedControls::RecordedControls;
      bool IsFireJustPressed() override { return true; }
    };
    TickRecord none;
    Fire fire(none);
    game.Update(fire, platform::Instant{1'016'667'000});
    std::vector<uint64_t> ids{game.Spaceship->Entity.Id};
    for (auto& [id, m] : game.meteors) ids.push_back(m->Entity.Id);
    for (auto& [id, b] : game.lasers) ids.push_back(b->Entity.Id);
    return ids;
  };
  const std::vector<uint64_t> first = numbers(7);
  // The ship, the five meteors around it, then the first shot.
  EXPECT_EQ(first, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  numbers(8);
  EXPECT_EQ(numbers(7), first) << "another game ran in between";
}

TEST_F(ObjectsTest, VicinityMeteorsRingTheShipAndDriftBack) {
  auto ship = NewSpaceship(0.2, 5500, 3500);
  for (int i = 0; i < 500; i++) {
    auto m = CreateMeteorInSpaceshipVicinity(rng, *ship->Body(), 1100);
    auto p = m->Body()->Position();
    auto v = m->Body()->Velocity();
    double dx = p.x - 5500, dy = p.y - 3500;
    ASSERT_GE(std::fabs(dx) + std::fabs(dy), 750);
    ASSERT_LE(std::fabs(dx) + std::fabs(dy), 1150);
    // Each component points back towards the ship's side.
    if (dx > 0) {
      ASSERT_TRUE(v.x >= -100 && v.x <= -21) << v.x;
    } else {
      ASSERT_TRUE(v.x >= 20 && v.x <= 99) << v.x;
    }
    if (dy > 0) {
      ASSERT_TRUE(v.y >= -100 && v.y <= -21) << v.y;
    } else {
      ASSERT_TRUE(v.y >= 20 && v.y <= 99) << v.y;
    }
    ASSERT_GE(m->Entity.Scale, 0.3);
    ASSERT_LT(m->Entity.Scale, 1);
  }
}

TEST_F(ObjectsTest, BulletLeavesAlongTheHeadingPlusTheShipsVelocity) {
  struct Case {
    double angle, vx, vy, wantX, wantY;
  };
  for (auto c :
       {Case{0, 0, 0, 1000, 0}, Case{std::numbers::pi / 2, 30, -40, 30, 960}, Case{std::numbers::pi, 5, 5, -995, 5}}) {
    auto ship = NewSpaceship(0.2, 123.5, 456.25);
    ship->Body()->SetAngle(c.angle);
    ship->Body()->SetVelocity({c.vx, c.vy});
    auto b = NewBullet(*ship->Body());
    EXPECT_NEAR(b->Body()->Velocity().x, c.wantX, 1e-9) << c.angle;
    EXPECT_NEAR(b->Body()->Velocity().y, c.wantY, 1e-9) << c.angle;
    EXPECT_EQ(b->Body()->Position().x, 123.5);
    EXPECT_EQ(b->Body()->Position().y, 456.25);
    EXPECT_EQ(b->Body()->Angle(), c.angle);
    EXPECT_EQ(b->Body()->Mass(), 1);
    EXPECT_EQ(b->Entity.Size->X, 117);
    EXPECT_EQ(b->Entity.Size->Y, 67);
  }
}

// One tick at 60 ticks a second: the thrusters accelerate by 50 px/s^2 forward and 25 back.
TEST_F(ObjectsTest, ThrustIntegratesPerTick) {
  struct Case {
    bool main, retro;
    double angle, dvx, dvy;
  };
  const double tick = pixelScale / 60;
  for (auto c :
       {Case{true, false, 0, 50.0 / 60, 0}, Case{false, true, 0, -25.0 / 60, 0}, Case{true, true, 0, 25.0 / 60, 0},
        Case{true, false, std::numbers::pi / 2, 0, 50.0 / 60}, Case{false, false, 1, 0, 0}}) {
    auto ship = NewSpaceship(0.2, 0, 0);
    ship->Body()->SetAngle(c.angle);
    ship->Body()->SetVelocity({7, 8});
    ship->ThrustActivated = c.main;
    ship->RetroThrust = c.retro;
    ship->UpdatePosition(tick);
    EXPECT_NEAR(ship->Body()->Velocity().x, 7 + c.dvx, 1e-9);
    EXPECT_NEAR(ship->Body()->Velocity().y, 8 + c.dvy, 1e-9);
  }
}

TEST_F(ObjectsTest, SpinAddsATenthPerTickWhateverItsLength) {
  auto ship = NewSpaceship(0.2, 0, 0);
  for (int i = 0; i < 10; i++) ship->RotateLeft(i * 0.37);
  EXPECT_NEAR(ship->Body()->AngularVelocity(), -1, 1e-9);
  for (int i = 0; i < 3; i++) ship->RotateRight(5);
  EXPECT_NEAR(ship->Body()->AngularVelocity(), -0.7, 1e-9);
}

TEST_F(ObjectsTest, ShipTakesDamageThroughItsOwnRecord) {
  auto ship = NewSpaceship(0.2, 5500, 3500);
  EXPECT_NEAR(ship->Entity.Size->X, 69.4, 1e-9);
  EXPECT_NEAR(ship->Entity.Size->Y, 78.8, 1e-9);
  EXPECT_EQ(ship->Body()->Mass(), 10);
  Damageable* d = ship.get();
  d->SetDamage(2600);
  d->SetHit(true);
  EXPECT_EQ(ship->Damage->Life, -100);
  EXPECT_TRUE(ship->Damage->Hit);
  EXPECT_FALSE(ship->Damage->Explode);  // only the ship's own update starts the explosion
  d->SetDamage(-150);
  EXPECT_EQ(ship->GetLife(), 50);
}

}  // namespace
}  // namespace quelar::sim
