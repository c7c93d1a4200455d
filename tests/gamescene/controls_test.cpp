// The ship under the player's keys inside a game: thrust, spin, their engine sounds, firing.
#include "audio/audio.h"
#include "fixture.h"

namespace quelar::scene {
namespace {

using platform::Key;
namespace kb = platform::scripted_keyboard;

bool playing(const char* sound) { return audio::PlayerFor(sound)->IsPlaying(); }

class ControlsTest : public GameSceneTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GameSceneTest::SetUp());
    if (!audio::PlayerFor("laser.ogg")) {
      ASSERT_FALSE(audio::Load());  // the game object's job
    }
    Clear();
    audio::StopSE("thrust.ogg");
    audio::StopSE("minithrust.ogg");
  }
};

// The ship accelerates on the tick the key goes down; its engine is heard from the next tick,
// and the release silences it at once.
TEST_F(ControlsTest, ThrustPushesAtOnceAndIsHeardFromTheNextTick) {
  auto& ship = *scene->world->Spaceship;
  kb::Press(Key::W);
  ASSERT_FALSE(Tick());
  EXPECT_TRUE(ship.ThrustActivated);
  EXPECT_GT(ship.Body()->Velocity().x, 0);
  EXPECT_FALSE(playing("thrust.ogg"));
  ASSERT_FALSE(Tick());
  EXPECT_TRUE(playing("thrust.ogg"));
  kb::Release(Key::W);
  ASSERT_FALSE(Tick());
  EXPECT_FALSE(ship.ThrustActivated);
  EXPECT_FALSE(playing("thrust.ogg"));
}

TEST_F(ControlsTest, TenTicksOfSpinLeaveOneRadianPerSecond) {
  kb::Press(Key::A);
  for (int i = 0; i < 10; i++) ASSERT_FALSE(Tick());
  kb::Release(Key::A);
  ASSERT_FALSE(Tick());  // the release tick adds no spin
  EXPECT_NEAR(scene->world->Spaceship->Body()->AngularVelocity(), -1, 1e-9);
  EXPECT_FALSE(scene->world->Spaceship->Rotation->left);
  EXPECT_FALSE(playing("minithrust.ogg"));
  for (int i = 0; i < 5; i++) ASSERT_FALSE(Tick());
  EXPECT_NEAR(scene->world->Spaceship->Body()->AngularVelocity(), -1, 1e-9) << "spin stays";
}

// A side key still held when a game ends spins the next game's ship from its first tick.
TEST_F(ControlsTest, HeldRotateKeyCarriesIntoTheNextGame) {
  kb::Press(Key::ArrowRight);
  ASSERT_FALSE(Tick());
  ASSERT_TRUE(scene->world->Spaceship->Rotation->right);
  NewGame();  // while the key is still down
  ASSERT_FALSE(Tick());
  EXPECT_NEAR(scene->world->Spaceship->Body()->AngularVelocity(), 0.1, 1e-9);
  kb::Release(Key::ArrowRight);
  ASSERT_FALSE(Tick());
  EXPECT_FALSE(scene->world->Spaceship->Rotation->right);
}

TEST_F(ControlsTest, FireLaunchesABulletAndPlaysTheLaser) {
  kb::Tap(Key::Space);
  ASSERT_FALSE(Tick());
  ASSERT_EQ(scene->world->lasers.size(), 1u);
  auto& bullet = *scene->world->lasers.begin()->second;
  EXPECT_TRUE(scene->world->space->Contains(*bullet.Shape));
  EXPECT_DOUBLE_EQ(bullet.Body()->Velocity().x, 1000);
  EXPECT_TRUE(playing("laser.ogg"));
  ASSERT_FALSE(Tick());  // the key is up again: one shot per press
  EXPECT_EQ(scene->world->lasers.size(), 1u);
}

// Past the bullet box a bullet is gone from the table and the space on that tick.
TEST_F(ControlsTest, BulletsLeavingTheBoxAreRetired) {
  auto inside = AddBullet();
  auto outside = AddBullet();
  inside->Body()->SetPosition({-54000, 34000});
  outside->Body()->SetPosition({55000.5 - 1000.0 / 60, 100});  // the step carries it past
  ASSERT_FALSE(Tick());
  EXPECT_EQ(scene->world->lasers.count(outside->Entity.Id), 0u);
  EXPECT_FALSE(scene->world->space->Contains(*outside->Body()));
  EXPECT_EQ(scene->world->lasers.count(inside->Entity.Id), 1u);
}

}  // namespace
}  // namespace quelar::scene
