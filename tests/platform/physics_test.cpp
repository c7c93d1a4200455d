/*
 * Steps small scenes of overlapping hexagons and boxes and checks which collision callbacks run,
 * what the space contains and how long objects live. The helpers build a body with its shape and
 * add both to a space; a test then installs a handler if it needs one, calls Step and compares
 * counts or body state. Bodies and shapes are shared pointers, so tests drop their own references
 * and watch weak ones to see when the space lets go.
 */
#include "platform/physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace quelar::platform::physics {
namespace {

// At this step length a speed of 60 moves a body by 1 per step, which the position checks below
// rely on.
constexpr double kDt = 1.0 / 60;

// Corners lie 60 degrees apart, starting at (r, 0). With r = 50 the shape reaches from -50 to 50
// along x, so two hexagons placed 90 apart overlap by 10 at their facing corners.
std::vector<Vect> hexagon(double r) {
  std::vector<Vect> v;
  for (int i = 0; i < 6; i++) {
    double a = i * std::numbers::pi / 3;
    v.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return v;
}

// A body with one shape, put into the space, tagged with a name the callbacks can read.
struct Thing {
  std::string name;
  std::shared_ptr<Body> body;
  std::shared_ptr<Shape> shape;
};

// User data is left unset, because a pointer to the name inside the local Thing might not survive
// the return. Tests that read names set it once the Thing is in its final place.
Thing addHexagon(Space& space, std::string name, Vect at, Vect velocity = {}) {
  auto verts = hexagon(50);
  Thing t{std::move(name), Body::New(10, MomentForPolygon(10, verts, {}, 0)), nullptr};
  t.body->SetPosition(at);
  t.body->SetVelocity(velocity);
  t.shape = Shape::NewPolygon(t.body, verts, 1);
  t.shape->SetElasticity(0);
  t.shape->SetFriction(0);
  space.AddBody(t.body);
  space.AddShape(t.shape);
  return t;
}

// The box reaches 20 to either side of its centre. At x = 45 it covers 25 to 65 and so overlaps
// both a hexagon at 0, which ends at 50, and one at 90, which begins at 40.
Thing addBox(Space& space, std::string name, Vect at, Vect velocity = {}) {
  Thing t{std::move(name), Body::New(1, 10), nullptr};
  t.body->SetPosition(at);
  t.body->SetVelocity(velocity);
  t.shape = Shape::NewBox(t.body, 40, 10, 1);
  space.AddBody(t.body);
  space.AddShape(t.shape);
  return t;
}

// The cast is unchecked: user data must point to a std::string that is still alive.
const std::string& nameOf(const Shape* s) { return *static_cast<std::string*>(s->UserData()); }

// Sorts the two names, so the key is the same whichever shape the arbiter lists first, for example
// "bullet+left".
std::string pairName(const Arbiter& arb) {
  std::string a = nameOf(arb.A()), b = nameOf(arb.B());
  return a < b ? a + "+" + b : b + "+" + a;
}

TEST(Physics, ShapeRemovedInACallbackGetsNoMoreCallbacksWhileOtherPairsStillDo) {
  // A bullet-like box lies across the seam of two overlapping hexagons: three touching pairs.
  // The first callback of a bullet pair removes the bullet (shape and body) and drops the test's
  // own references; the other bullet pair must not reach the game any more, the hexagons' must.
  struct Case {
    const char* name;
    bool inPreSolve;
    bool bodyFirst;
    // Summed over both bullet pairs, since which of them is called first does not matter to the
    // test.
    int wantBulletPreSolves;
    int wantBulletPostSolves;
  };
  // When the bullet goes in post-solve, both of its pairs have already had pre-solve, giving 2,
  // and the first post-solve is the last, giving 1. When it goes in pre-solve, the second pair is
  // never asked, giving 1, and neither reaches post-solve, giving 0.
  const Case cases[] = {
      {"post-solve, shape then body", false, false, 2, 1},
      {"post-solve, body then shape", false, true, 2, 1},
      {"pre-solve, shape then body", true, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Space space;
    Thing left = addHexagon(space, "left", {0, 0});
    Thing right = addHexagon(space, "right", {90, 0});
    Thing bullet = addBox(space, "bullet", {45, 0});
    // The user data points into these local Things, which outlive the steps below. The bullet's
    // name stays readable after its shape and body are dropped.
    for (Thing* t : {&left, &right, &bullet}) t->shape->SetUserData(&t->name);

    std::map<std::string, int> preSolves, postSolves;
    auto retireBullet = [&](Arbiter& arb, Space& s) {
      // The pointer is null once the bullet has been retired, so the removal happens once per
      // case.
      if (!bullet.shape) return;
      if (arb.A() != bullet.shape.get() && arb.B() != bullet.shape.get()) return;
      if (c.bodyFirst) s.RemoveBody(bullet.body);
      s.RemoveShape(bullet.shape);
      if (!c.bodyFirst) s.RemoveBody(bullet.body);
      EXPECT_FALSE(s.Contains(*bullet.shape));  // at once, not after the step
      EXPECT_FALSE(s.Contains(*bullet.body));
      EXPECT_TRUE(bullet.shape->Dead());
      // From here on the test no longer keeps the bullet alive while the step is still running.
      bullet.shape.reset();
      bullet.body.reset();
    };
    space.SetCollisionHandler(CollisionHandler{[&](Arbiter& arb, Space& s) {
                                                 // Counted before the removal, so the call that
                                                 // retires the bullet is part of the total.
                                                 preSolves[pairName(arb)]++;
                                                 if (c.inPreSolve) retireBullet(arb, s);
                                                 return true;
                                               },
                                               [&](Arbiter& arb, Space& s) {
                                                 postSolves[pairName(arb)]++;
                                                 if (!c.inPreSolve) retireBullet(arb, s);
                                               }});

    space.Step(kDt);
    EXPECT_EQ(preSolves["left+right"], 1);
    EXPECT_EQ(postSolves["left+right"], 1);
    EXPECT_EQ(preSolves["bullet+left"] + preSolves["bullet+right"], c.wantBulletPreSolves);
    EXPECT_EQ(postSolves["bullet+left"] + postSolves["bullet+right"], c.wantBulletPostSolves);
    EXPECT_EQ(space.ShapeCount(), 2);
    EXPECT_EQ(space.BodyCount(), 2);

    // The second step shows that the bullet stays gone while the hexagons' contact goes on being
    // reported.
    preSolves.clear();
    postSolves.clear();
    space.Step(kDt);
    EXPECT_EQ(preSolves["bullet+left"] + preSolves["bullet+right"], 0);
    EXPECT_EQ(postSolves["left+right"], 1);
  }
}

TEST(Physics, PreSolveDecidesWhetherThePairIsSolved) {
  struct Case {
    const char* name;
    bool handlerSet;
    // Used only when handlerSet is true; otherwise preSolve stays empty and the default applies.
    bool answer;
    int wantPostSolves;
    bool wantResponse;
  };
  const Case cases[] = {
      {"no pre-solve: default accepts", false, true, 1, true},
      {"pre-solve accepts", true, true, 1, true},
      {"pre-solve refuses", true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Space space;
    // Two hexagons overlapping and flying at each other.
    Thing a = addHexagon(space, "a", {0, 0}, {100, 0});
    Thing b = addHexagon(space, "b", {90, 0}, {-100, 0});
    int postSolves = 0;
    Vect impulse;
    CollisionHandler h;
    if (c.handlerSet) h.preSolve = [&](Arbiter&, Space&) { return c.answer; };
    h.postSolve = [&](Arbiter& arb, Space&) {
      postSolves++;
      // Copied out during the callback, since the arbiter is only lent to it.
      impulse = arb.TotalImpulse();
    };
    space.SetCollisionHandler(h);
    space.Step(kDt);

    EXPECT_EQ(postSolves, c.wantPostSolves);
    // An exact comparison works because nothing but the contact can change these velocities: a
    // refused pair must leave 100 and -100 untouched.
    bool responded = a.body->Velocity().x != 100 || b.body->Velocity().x != -100;
    EXPECT_EQ(responded, c.wantResponse);
    if (c.wantPostSolves) {
      EXPECT_GT(std::abs(impulse.x), 0);
    }
  }
}

TEST(Physics, ArbiterGivesBothShapesOfThePair) {
  Space space;
  Thing a = addHexagon(space, "a", {0, 0});
  Thing b = addBox(space, "b", {45, 0});
  std::vector<std::pair<Shape*, Shape*>> seen;
  space.SetCollisionHandler({nullptr, [&](Arbiter& arb, Space&) { seen.emplace_back(arb.A(), arb.B()); }});
  space.Step(kDt);
  ASSERT_EQ(seen.size(), 1u);
  // The order of the two shapes within a pair is not promised, so both orders are accepted.
  auto [first, second] = seen[0];
  EXPECT_TRUE((first == a.shape.get() && second == b.shape.get()) ||
              (first == b.shape.get() && second == a.shape.get()));
}

TEST(Physics, WrittenStateReadsBackAtOnce) {
  Space space;
  Thing t = addHexagon(space, "t", {10, 20}, {5, 0});
  // Stepping first means the writes below replace the state of a body that has already been
  // simulated.
  space.Step(kDt);
  t.body->Activate();
  t.body->SetPosition({5500, 3500});
  t.body->SetAngle(1.25);
  t.body->SetVelocity({-3, 4});
  t.body->SetAngularVelocity(0.5);
  // No step runs between writing and reading, so the values must come back exactly, without a
  // tolerance.
  EXPECT_EQ(t.body->Position().x, 5500);
  EXPECT_EQ(t.body->Position().y, 3500);
  EXPECT_EQ(t.body->Angle(), 1.25);
  EXPECT_EQ(t.body->Velocity().x, -3);
  EXPECT_EQ(t.body->Velocity().y, 4);
  EXPECT_EQ(t.body->AngularVelocity(), 0.5);
  EXPECT_EQ(t.body->Mass(), 10);
}

TEST(Physics, ABodyKeepsItsVelocityWithoutGravityOrDamping) {
  Space space;
  Thing t = addHexagon(space, "t", {0, 0}, {120, -30});
  t.body->SetAngularVelocity(2);
  // Long enough that any sleeping would set in (it must not).
  for (int i = 0; i < 600; i++) space.Step(kDt);
  EXPECT_DOUBLE_EQ(t.body->Velocity().x, 120);
  EXPECT_DOUBLE_EQ(t.body->Velocity().y, -30);
  EXPECT_DOUBLE_EQ(t.body->AngularVelocity(), 2);
  // 600 steps of 1/60 make 10 seconds: 120 x 10 = 1200 and -30 x 10 = -300. The tolerance covers
  // the rounding of 600 additions.
  EXPECT_NEAR(t.body->Position().x, 1200, 1e-6);
  EXPECT_NEAR(t.body->Position().y, -300, 1e-6);
}

TEST(Physics, AddingInsideACallbackTakesPartFromTheNextStep) {
  Space space;
  Thing a = addHexagon(space, "a", {0, 0});
  Thing b = addHexagon(space, "b", {90, 0});
  // Null pointers mean "not added yet"; the callback tests them to add the box only once.
  Thing late{"late", nullptr, nullptr};
  int calls = 0;
  int lateCalls = 0;
  space.SetCollisionHandler({nullptr, [&](Arbiter& arb, Space& s) {
                               calls++;
                               if (late.shape && (arb.A() == late.shape.get() || arb.B() == late.shape.get())) {
                                 lateCalls++;
                               }
                               if (late.body) return;
                               // A new body on top of a, added from inside the step.
                               late = addBox(s, "late", {0, 0});
                               EXPECT_TRUE(s.Contains(*late.body));
                               EXPECT_TRUE(s.Contains(*late.shape));
                             }});
  space.Step(kDt);
  // Only the pair of a and b is reported in this step, although the new box already lies on top of
  // a and is counted by the space.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(space.ShapeCount(), 3);
  space.Step(kDt);
  EXPECT_GT(lateCalls, 0);
}

TEST(Physics, RemovalOutsideAStepIsImmediateAndSafeToRepeat) {
  Space space;
  Thing t = addHexagon(space, "t", {0, 0});
  // The test keeps its references in t, so the objects survive the removal and can be queried,
  // removed again and put back.
  space.RemoveShape(t.shape);
  space.RemoveBody(t.body);
  space.RemoveShape(t.shape);  // a second removal changes nothing
  space.RemoveBody(t.body);
  EXPECT_FALSE(space.Contains(*t.shape));
  EXPECT_FALSE(space.Contains(*t.body));
  EXPECT_EQ(space.ShapeCount(), 0);
  EXPECT_EQ(space.BodyCount(), 0);
  space.Step(kDt);

  // Back in again, and it moves with the space.
  t.body->SetVelocity({60, 0});
  space.AddBody(t.body);
  space.AddShape(t.shape);
  space.AddShape(t.shape);  // a second add changes nothing
  EXPECT_FALSE(t.shape->Dead());
  EXPECT_EQ(space.ShapeCount(), 1);
  space.Step(kDt);
  EXPECT_NEAR(t.body->Position().x, 1, 1e-9);
}

// The contacts Chipmunk caches for a pair outlive a step; a shape removed between steps still has
// them until the next step drops them, so the space must hold the shape and its body until then.
TEST(Physics, AShapeRemovedInContactIsLetGoOfByTheNextStepOrComesBackAtOnce) {
  for (bool back : {false, true}) {
    SCOPED_TRACE(back ? "put back before the step" : "dropped by the game");
    Space space;
    Thing a = addHexagon(space, "a", {0, 0});
    Thing b = addHexagon(space, "b", {90, 0});
    for (Thing* t : {&a, &b}) t->shape->SetUserData(&t->name);
    int touches = 0;
    // Counts the call and accepts the pair: the counter has just been raised, so the comparison is
    // true.
    space.SetCollisionHandler({[&](Arbiter&, Space&) { return ++touches > 0; }, nullptr});
    space.Step(kDt);
    ASSERT_EQ(touches, 1);

    space.RemoveShape(a.shape);
    space.RemoveBody(a.body);
    // Weak pointers tell whether the objects still exist without keeping them alive themselves.
    std::weak_ptr<Shape> shape = a.shape;
    std::weak_ptr<Body> body = a.body;
    if (back) {
      space.AddBody(a.body);
      space.AddShape(a.shape);
    } else {
      a.shape.reset();
      a.body.reset();
    }
    touches = 0;
    space.Step(kDt);
    // Put back, the shape touches b again and is called once. Dropped, b is alone, and this same
    // step must also release the removed shape and body.
    EXPECT_EQ(touches, back ? 1 : 0);
    EXPECT_EQ(shape.expired(), !back);
    EXPECT_EQ(body.expired(), !back);
    space.Step(kDt);
    EXPECT_EQ(touches, back ? 2 : 0);
  }
}

TEST(Physics, ShapeAddedBeforeItsBodyWorks) {
  Space space;
  auto verts = hexagon(50);
  auto body = Body::New(10, MomentForPolygon(10, verts, {}, 0));
  auto shape = Shape::NewPolygon(body, verts, 1);
  // The shape enters while its body is still outside; both are in place before the step, and the
  // body must then move as usual.
  space.AddShape(shape);
  space.AddBody(body);
  body->SetVelocity({60, 0});
  space.Step(kDt);
  EXPECT_NEAR(body->Position().x, 1, 1e-9);
  EXPECT_TRUE(space.Contains(*shape));
}

TEST(Physics, DestroyingASpaceReleasesWhatItHolds) {
  std::weak_ptr<Body> body;
  std::weak_ptr<Shape> shape;
  std::shared_ptr<Shape> kept;
  {
    Space space;
    Thing a = addHexagon(space, "a", {0, 0});
    Thing b = addHexagon(space, "b", {90, 0});
    space.Step(kDt);  // leaves a live contact behind
    body = a.body;
    shape = a.shape;
    // Declared outside the block, so this reference outlives the space. Leaving the block destroys
    // b and a before the space, which leaves the space as the last holder of a's body and shape.
    kept = b.shape;
  }
  EXPECT_TRUE(body.expired());
  EXPECT_TRUE(shape.expired());
  EXPECT_TRUE(kept->Dead());  // the game may still hold a shape of a space that is gone
}

TEST(Physics, TheSpaceKeepsRemovedObjectsAliveUntilTheStepEnds) {
  Space space;
  Thing a = addHexagon(space, "a", {0, 0});
  Thing b = addHexagon(space, "b", {90, 0});
  std::weak_ptr<Shape> watched = b.shape;
  bool aliveInCallback = false;
  space.SetCollisionHandler({nullptr, [&](Arbiter&, Space& s) {
                               // Later calls find the pointer empty and leave the recorded answer
                               // alone.
                               if (!b.shape) return;
                               s.RemoveShape(b.shape);
                               s.RemoveBody(b.body);
                               b.shape.reset();
                               b.body.reset();
                               // Taken after the test has dropped its own references, so a live
                               // shape here is held by the space. Once Step has returned, the same
                               // weak pointer must be expired.
                               aliveInCallback = !watched.expired();
                             }});
  space.Step(kDt);
  EXPECT_TRUE(aliveInCallback);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace quelar::platform::physics
