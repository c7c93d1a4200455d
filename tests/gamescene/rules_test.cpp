// The game scene's rules where a table shows them best: wrap-around, camera, clock text, the
// contact rules, the split of destroyed meteors.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fixture.h"

namespace quelar::scene {
namespace {

namespace physics = platform::physics;

// The sim's field runs from 1 to 55000 in x and from 1 to 35000 in y, both ends included. A body
// past an end lands on the other side: 0.5 goes to 54999, one unit short of the high end, while
// 55000.5 goes to 1, the low end itself.
TEST(RectifyPosition, LandsOneUnitInsideOrOnOne) {
  struct Case {
    physics::Vect from, to;
    bool moved;
  };
  const Case cases[] = {
      {{0.5, 100}, {54999, 100}, true}, {{55000.5, 100}, {1, 101}, true},  // only the x wrap nudges y
      {{100, 0.5}, {100, 34999}, true}, {{100, 35000.5}, {100, 1}, true},        {{0.5, 0.5}, {54999, 34999}, true},
      {{55000.5, 35000}, {1, 1}, true},  // the nudged y then leaves on the high side too
      {{1, 1}, {1, 1}, false},          {{55000, 35000}, {55000, 35000}, false},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh body, so no position or velocity carries over from the row before.
    auto body = physics::Body::New(1, 1);
    body->SetPosition(c.from);
    body->SetVelocity({3, 4});
    EXPECT_EQ(sim::rectifyPosition(*body), c.moved) << c.from.x << "," << c.from.y;
    EXPECT_DOUBLE_EQ(body->Position().x, c.to.x) << c.from.x << "," << c.from.y;
    EXPECT_DOUBLE_EQ(body->Position().y, c.to.y) << c.from.x << "," << c.from.y;
    // The wrap moves the position only: the speed set above must come through, or a body would
    // slow down or turn at the edge.
    EXPECT_DOUBLE_EQ(body->Velocity().x, 3);
  }
}

// The offset is the ship's position less half a screen, 550 by 350, held between 0 and the world
// less one screen: 55000 - 1100 = 53900 and 35000 - 700 = 34300. A ship at x = 54449 gives 53899,
// still free, and at 54450 the camera has just reached its stop. Each axis stops on its own, as
// the row with 53900 and 3150 shows.
TEST(CameraOffset, FollowsTheShipAndStopsAtTheEdges) {
  struct Case {
    double x, y, ox, oy;
  };
  const Case cases[] = {
      {5500, 3500, 4950, 3150},     {300, 200, 0, 0}, {54800, 34900, 53900, 34300}, {54450, 3500, 53900, 3150},
      {54449, 34650, 53899, 34300}, {550, 350, 0, 0}, {550.5, 350.5, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    auto [ox, oy] = cameraOffset(c.x, c.y);
    EXPECT_DOUBLE_EQ(ox, c.ox) << c.x;
    EXPECT_DOUBLE_EQ(oy, c.oy) << c.y;
  }
}

// The text is minutes, seconds and milliseconds, and rounding has to come before the split into
// fields so that it carries. 59999500000 ns is 59999.5 ms, rounds to 60000 ms and reads 01:00:000,
// not 00:60:000.
TEST(TimeText, RoundsToTheNearestMillisecond) {
  struct Case {
    platform::Nanos elapsed;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:000"},           {75499600000, "01:15:500"},    {3599999600000, "60:00:000"},
      {499999, "00:00:000"},      {500000, "00:00:001"},          // halves go up
      {59999500000, "01:00:000"}, {6000000000000, "100:00:000"},  // minutes are not capped
  };
  for (const auto& c : cases) EXPECT_EQ(timeText(c.elapsed), c.text) << c.elapsed;
}

// Outcomes of the post-solve rules per pair, in both engine orders.
TEST_F(GameSceneTest, ContactRulesPerPairInBothOrders) {
  // The values index the objects array below, so both must keep the same order.
  enum Kind { Ship, Meteor1, Meteor2, Bullet1, Bullet2 };
  struct Case {
    Kind a, b;
    double damage;
    double shipLoss, meteor1Loss, meteor2Loss;
    uint64_t hits;
    bool bullet1Gone;
  };
  // A bullet's rows fit a loss of 200 plus the impulse, with the impulse doubled above 100: 200 +
  // 50 = 250, 200 + 100 = 300, 200 + 2 * 150 = 500. Between ship and meteor, or two meteors, each
  // side loses the plain impulse, and only above 100. Two bullets do nothing to each other, even
  // at 500.
  const Case cases[] = {
      {Bullet1, Meteor1, 50, 0, 250, 0, 1, true},        {Meteor1, Bullet1, 50, 0, 250, 0, 1, true},
      {Bullet1, Meteor1, 150, 0, 500, 0, 1, true},  // the impulse counts twice past 100
      {Meteor1, Bullet1, 150, 0, 500, 0, 1, true},       {Bullet1, Meteor1, 100, 0, 300, 0, 1, true},
      {Ship, Meteor1, 100, 0, 0, 0, 0, false},  // exactly 100 is a resting contact
      {Meteor1, Ship, 100.5, 100.5, 100.5, 0, 0, false}, {Meteor1, Meteor2, 150, 0, 150, 150, 0, false},
      {Meteor2, Meteor1, 40, 0, 0, 0, 0, false},         {Bullet1, Bullet2, 500, 0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    // A new game for each row, since lives, hit flags, score and lasers would otherwise add up
    // from row to row.
    SetUp();
    Clear();
    auto m1 = AddMeteor(300, 0, 1);
    auto m2 = AddMeteor(-300, 0, 1);
    auto b1 = AddBullet();
    auto b2 = AddBullet();
    sim::Object* objects[] = {scene->world->Spaceship.get(), m1.get(), m2.get(), b1.get(), b2.get()};

    // The rule is called directly with a chosen impulse, without a physics step, so the place of
    // the objects does not matter here.
    scene->world->collide(objects[c.a], objects[c.b], c.damage);

    SCOPED_TRACE(::testing::Message() << "pair " << c.a << "," << c.b << " damage " << c.damage);
    // Full life is 2500 for the ship and 1000 for a meteor of scale 1; each row states what is
    // lost from that.
    EXPECT_DOUBLE_EQ(scene->world->Spaceship->Damage->Life, 2500 - c.shipLoss);
    EXPECT_DOUBLE_EQ(m1->Damage->Life, 1000 - c.meteor1Loss);
    EXPECT_DOUBLE_EQ(m2->Damage->Life, 1000 - c.meteor2Loss);
    EXPECT_EQ(m1->Damage->Hit, c.meteor1Loss > 0);
    EXPECT_EQ(m2->Damage->Hit, c.meteor2Loss > 0);
    EXPECT_EQ(scene->world->Spaceship->Damage->Hit, c.shipLoss > 0);
    EXPECT_EQ(scene->world->Score->Hit, c.hits);
    // A spent bullet has to leave both the laser map and the physics space, or it could be drawn
    // or collide after its hit.
    EXPECT_EQ(scene->world->lasers.count(b1->Entity.Id), c.bullet1Gone ? 0u : 1u);
    EXPECT_EQ(scene->world->space->Contains(*b1->Shape), !c.bullet1Gone);
    EXPECT_EQ(b1->Hit, c.bullet1Gone);
    EXPECT_EQ(scene->world->lasers.count(b2->Entity.Id), 1u);
  }
}

TEST_F(GameSceneTest, RetiringABulletTwiceChangesNothing) {
  Clear();
  auto b = AddBullet();
  auto other = AddBullet();
  scene->world->removeLaser(*b);
  // Counted after the first removal, so that any change comes from the second call alone.
  int bodies = scene->world->space->BodyCount();
  scene->world->removeLaser(*b);
  EXPECT_EQ(scene->world->space->BodyCount(), bodies);
  EXPECT_EQ(scene->world->lasers.size(), 1u);
  EXPECT_TRUE(scene->world->space->Contains(*other->Shape));
}

// The bullet's box overlaps two small meteors at once: the first contact retires it, and its
// other contact is dropped with its shape.
TEST_F(GameSceneTest, BulletTouchingTwoMeteorsInOneStepHitsOnlyOne) {
  Clear();
  auto upper = AddMeteor(60, -18, 0.3);
  auto lower = AddMeteor(60, 18, 0.3);
  auto bullet = AddBullet();
  scene->world->space->Step(1.0 / 60);

  EXPECT_EQ(scene->world->Score->Hit, 1u);
  // Which of the two meteors is struck first is left open; the sum only asks that exactly one lost
  // life. A meteor of scale 0.3 starts with 300.
  int damaged = (upper->Damage->Life < 300) + (lower->Damage->Life < 300);
  EXPECT_EQ(damaged, 1);
  EXPECT_EQ(upper->Damage->Hit + lower->Damage->Hit, 1);
  EXPECT_TRUE(bullet->Hit);
  EXPECT_TRUE(scene->world->lasers.empty());
  EXPECT_FALSE(scene->world->space->Contains(*bullet->Shape));
  EXPECT_FALSE(scene->world->space->Contains(*bullet->Body()));
}

TEST_F(GameSceneTest, BulletsFlyThroughTheShipThatFiredThem) {
  Clear();
  auto bullet = AddBullet();
  for (int i = 0; i < 10; i++) scene->world->space->Step(1.0 / 60);
  EXPECT_DOUBLE_EQ(scene->world->Spaceship->Damage->Life, 2500);
  // Unchanged life alone could hide a harmless bump, so the ship must not have been pushed either.
  EXPECT_DOUBLE_EQ(scene->world->Spaceship->Body()->Velocity().x, 0);
  EXPECT_DOUBLE_EQ(scene->world->Spaceship->Body()->Velocity().y, 0);
  EXPECT_EQ(scene->world->Score->Hit, 0u);
  // Ten steps at 1000 units a second carry the bullet about 166.67 units, with nothing slowing it
  // on the way.
  EXPECT_NEAR(bullet->Body()->Position().x, 5500 + 10 * 1000.0 / 60, 1e-6);
}

// Fragments of a destroyed meteor by its scale: their scale, velocities and place.
TEST_F(GameSceneTest, DestroyedMeteorSplitsByItsScale) {
  using V = std::pair<double, double>;
  struct Case {
    double scale;
    double fragmentScale;
    std::vector<V> velocities;
  };
  const std::vector<V> three = {{-100, -100}, {100, 100}, {0, -150}};
  const std::vector<V> four = {{-100, -100}, {100, 100}, {100, -100}, {-100, 100}};
  // Scale 0.8 and above gives three pieces of 0.5, from 0.5 up to 0.8 four pieces of 0.3, and
  // below 0.5 nothing. The values 0.79 and 0.49 sit just under the two limits.
  const Case cases[] = {
      {1.0, 0.5, three}, {0.8, 0.5, three}, {0.79, 0.3, four}, {0.5, 0.3, four}, {0.49, 0, {}}, {0.3, 0, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    Clear();
    auto m = AddMeteor(300, 200, c.scale);
    auto where = m->Body()->Position();
    // Setting the flag by hand skips the explosion, so a single tick does the split.
    m->Damage->Destroyed = true;
    ASSERT_FALSE(Tick());

    SCOPED_TRACE(::testing::Message() << "scale " << c.scale);
    EXPECT_EQ(scene->world->meteors.count(m->Entity.Id), 0u);
    EXPECT_FALSE(scene->world->space->Contains(*m->Shape));
    std::vector<V> got;
    for (auto& [id, f] : scene->world->meteors) {
      EXPECT_DOUBLE_EQ(f->Entity.Scale, c.fragmentScale);
      EXPECT_DOUBLE_EQ(f->Damage->Life, 1000 * c.fragmentScale);
      // The pieces have speed but still sit exactly where the meteor was: the tick that makes them
      // does not move them yet.
      EXPECT_DOUBLE_EQ(f->Body()->Position().x, where.x);
      EXPECT_DOUBLE_EQ(f->Body()->Position().y, where.y);
      EXPECT_TRUE(scene->world->space->Contains(*f->Shape));
      got.emplace_back(f->Body()->Velocity().x, f->Body()->Velocity().y);
    }
    auto want = c.velocities;
    // Sorted on both sides because the order in which the pieces are created is no part of the
    // rule.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// A meteor out of life explodes first and splits only on the tick after its puff has finished.
TEST_F(GameSceneTest, MeteorOutOfLifeExplodesBeforeItSplits) {
  Clear();
  auto m = AddMeteor(300, 0, 0.8);
  m->Damage->Life = 0;
  ASSERT_FALSE(Tick());
  EXPECT_TRUE(m->Damage->Explode);
  EXPECT_EQ(scene->world->meteors.size(), 1u);

  auto screen = platform::Image::New(ScreenWidth, ScreenHeight);
  int draws = 0;
  // Draws, not ticks, advance the puff. The limit of 100 ends the loop if it never finishes.
  while (!m->Damage->Destroyed && draws < 100) {
    scene->Draw(screen);
    draws++;
  }
  EXPECT_EQ(draws, 32);  // the puff's 31 frames, and the call that finishes it
  // The last draw only marks the meteor as destroyed; removing and splitting it is left to the
  // next tick.
  EXPECT_EQ(scene->world->meteors.size(), 1u);
  ASSERT_FALSE(Tick());
  EXPECT_EQ(scene->world->meteors.count(m->Entity.Id), 0u);
  // Scale 0.8 splits into three.
  EXPECT_EQ(scene->world->meteors.size(), 3u);
}

TEST_F(GameSceneTest, FarMeteorsAreRecycledAndTheTargetRefilled) {
  Clear();
  scene->world->meteorNumber = 5;
  // Velocity 0: the distance stays what it was placed at.
  auto kept = AddMeteor(1100, 0, 0.3);
  // The limit is 1100 from the ship and still counts as near; a thousandth more is too far.
  auto gone = AddMeteor(1100.001, 0, 0.3);
  auto m3 = AddMeteor(0, 600, 0.3);
  ASSERT_FALSE(Tick());
  EXPECT_EQ(scene->world->meteors.count(kept->Entity.Id), 1u);
  EXPECT_EQ(scene->world->meteors.count(gone->Entity.Id), 0u);
  EXPECT_FALSE(scene->world->space->Contains(*gone->Body()));
  EXPECT_EQ(scene->world->meteors.size(), 5u);  // two left, three spawned

  // Above the target nothing is removed for being surplus.
  scene->world->meteorNumber = 2;
  ASSERT_FALSE(Tick());
  EXPECT_EQ(scene->world->meteors.size(), 5u);
}

TEST_F(GameSceneTest, NewGameStartsWithFiveMeteorsAroundTheShip) {
  // A target left over from a long game, which the new game must put back to 5.
  scene->world->meteorNumber = 45;
  SetUp();
  EXPECT_EQ(scene->world->meteorNumber, 5);
  EXPECT_EQ(scene->world->backMeteor, 0);
  EXPECT_EQ(scene->world->meteors.size(), 5u);
  auto ship = scene->world->Spaceship->Body()->Position();
  EXPECT_DOUBLE_EQ(ship.x, 5500);
  EXPECT_DOUBLE_EQ(ship.y, 3500);
  for (auto& [id, m] : scene->world->meteors) {
    auto p = m->Body()->Position();
    // The distance is the sum of the x and y distances, not the straight line.
    double manhattan = std::fabs(p.x - ship.x) + std::fabs(p.y - ship.y);
    EXPECT_GE(manhattan, 750);
    EXPECT_LE(manhattan, 1150);
    EXPECT_TRUE(scene->world->space->Contains(*m->Shape));
  }
  // The ship and its five meteors, with no body left over from the game before.
  EXPECT_EQ(scene->world->space->BodyCount(), 6);
}

}  // namespace
}  // namespace quelar::scene
