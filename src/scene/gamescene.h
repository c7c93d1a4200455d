// One game, from the start on the title screen to the continue action after game over: the
// physics world with the ship, the meteors and the bullets, the collision rules that turn contacts
// into damage and hits, the per-tick rules, and the view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "component/damage.h"
#include "entity/bullet.h"
#include "entity/meteor.h"
#include "entity/spaceship.h"
#include "platform/clock.h"
#include "platform/physics.h"
#include "scene/scenemanager.h"

namespace quelar::scene {

constexpr int numberOfMeteorAtStart = 5;
constexpr uint64_t secondPoints = 100;  // points per second survived
constexpr uint64_t hitPoint = 10;       // points per bullet hit
constexpr int increaseTime = 30;        // seconds between two rises of the meteor count
constexpr int increaseNumber = 10;      // meteors added to the target at each rise

// The field wraps around at these limits; the ship is kept inside 1..fieldWidth, 1..fieldHeight.
constexpr double fieldWidth = 55000;
constexpr double fieldHeight = 35000;
// Meteors farther than this from the ship are dropped and replaced near it.
constexpr double meteorRange = 1100;
// Hits below this impulse are resting contacts, not blows.
constexpr double damageThreshold = 100;
// What a bullet deals on top of the impulse of its impact.
constexpr double bulletDamage = 200;

class gameScene : public Scene {
 public:
  std::unique_ptr<platform::physics::Space> space;
  platform::Instant time;       // the previous tick
  platform::Instant startTime;  // origin of the score and the HUD clock
  std::shared_ptr<entity::Spaceship> Spaceship;
  std::unordered_map<int, std::shared_ptr<entity::Meteor>> meteors;
  std::unordered_map<int, std::shared_ptr<entity::Bullet>> lasers;
  bool gameOver = false;
  bool increased = false;  // the current 30-second mark has raised the target already
  // Nothing of the game moves while paused, and the time it lasts counts nowhere.
  bool paused = false;
  uint64_t pauses = 0;  // how many pauses began, which tells one paused picture from the next
  std::shared_ptr<component::Score> Score;
  // The texts that name keys, as the player has bound them, and the controls shown over the
  // first seconds of a newcomer's game (none for a player who knows them). Set by the title.
  std::string continueText = "PRESS C or Button(B) to continue";
  std::string resumeText = "PRESS P, ESC OR START TO RESUME";
  std::vector<std::string> controlsHint;
  // Target count of live meteors; it rises by increaseNumber at every 30-second mark.
  int meteorNumber = numberOfMeteorAtStart;
  // Meteors spawned behind the ship when the game starts.
  int backMeteor = 0;

  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  // A paused game shows one still picture; a running one moves on every frame.
  std::optional<uint64_t> PictureKey() const override {
    return paused ? std::optional<uint64_t>(pauses) : std::nullopt;
  }

  void addMeteor(std::shared_ptr<entity::Meteor> meteor);
  void removeMeteor(const std::shared_ptr<entity::Meteor>& meteor);
  // Retires a bullet from the table and the space; a bullet no longer in the table is left alone.
  void removeLaser(entity::Bullet& bullet);

  // The collision rules, called inside the physics step for every touching pair.
  bool preSolve(platform::physics::Arbiter& arbiter);
  void postSolve(platform::physics::Arbiter& arbiter);
  // The post-solve rules for one pair in the engine's order (a, b) and the larger component of
  // the pair's impulse.
  void collide(entity::Object* a, entity::Object* b, double damage);

  void drawBackground(platform::Image& screen, double offsetX, double offsetY);
  void drawHud(platform::Image& screen);

  void pause();
  void resume(input::Input& input);

 private:
  friend std::unique_ptr<Scene> newGameScene(std::shared_ptr<entity::HeldRotation>);
  void initGameScene();
  void sideRule(entity::Object* side, entity::Object* other, double damage);
  void fire();
  void updateMeteors(bool rectified);
  void drawPlay(platform::Image& screen);
  void drawPaused(platform::Image& screen);
  void drawControlsHint(platform::Image& screen);

  // Moves every instant the game keeps on by d.
  void shiftClocks(platform::Nanos d);

  uint64_t focusLossesSeen = 0;  // the window's focus losses as of the last tick
  platform::Instant pausedAt;    // the tick that paused
  // The resuming tick, until a tick has played after it.
  std::optional<platform::Instant> resumedAt;
  // The game as it stood when the pause began, taken by the first paused frame: drawing the
  // game again would run its animations on, and with them the explosions.
  platform::Image pausedFrame;

  // Bullets retired inside a step stay alive until the step is over: the callbacks of that step
  // may still hold them.
  std::vector<std::shared_ptr<entity::Bullet>> retiredLasers;
  std::vector<std::shared_ptr<entity::Meteor>> meteorPass;
};

// A complete new game, whose ship the held rotation spins (none held unless given: the game's
// scenes hand on the scene manager's); starts the game track.
std::unique_ptr<Scene> newGameScene(
    std::shared_ptr<entity::HeldRotation> rotation = std::make_shared<entity::HeldRotation>());

// Wraps a body into the field; answers whether it moved it.
bool rectifyPosition(platform::physics::Body& body);

// The camera offset for a ship at (x, y): the ship stays at the screen centre until the camera
// meets the edge of the field.
std::pair<double, double> cameraOffset(double x, double y);

// The HUD clock "mm:ss:mmm" for an elapsed span, to the nearest millisecond.
std::string timeText(platform::Nanos elapsed);

}  // namespace quelar::scene
