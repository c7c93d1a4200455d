// One game's rules, from its first tick to the continue action after game over: the physics
// world with the ship, the meteors and the bullets, the collision rules that turn contacts into
// damage and hits, the score and the per-tick rules. It reads the outside world only through the
// Controls and the clock reading each tick is given, draws nothing and plays nothing, so a game
// can be played again headless, here or on the score server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/physics.h"
#include "sim/bullet.h"
#include "sim/controls.h"
#include "sim/damage.h"
#include "sim/loop.h"
#include "sim/meteor.h"
#include "sim/random.h"
#include "sim/sounds.h"
#include "sim/spaceship.h"

namespace quelar::sim {

// The logical screen the rules place new meteors around.
constexpr int ScreenWidth = 1100;
constexpr int ScreenHeight = 700;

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

class Simulation {
 public:
  // A new game whose ship the held rotation spins, started at the clock reading start, drawing
  // from a generator seeded with seed; its first request is the game track.
  Simulation(std::shared_ptr<HeldRotation> rotation, platform::Instant start, uint64_t seed);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  Random rng;
  std::unique_ptr<platform::physics::Space> space;
  platform::Instant time;       // the previous tick
  platform::Instant startTime;  // origin of the score and the HUD clock
  std::shared_ptr<sim::Spaceship> Spaceship;
  // Keyed by identifier, so every pass over them goes in the order the objects joined the game.
  std::map<uint64_t, std::shared_ptr<Meteor>> meteors;
  std::map<uint64_t, std::shared_ptr<Bullet>> lasers;
  bool gameOver = false;
  bool increased = false;  // the current 30-second mark has raised the target already
  // Nothing of the game moves while paused, and the time it lasts counts nowhere.
  bool paused = false;
  uint64_t pauses = 0;  // how many pauses began, which tells one paused picture from the next
  std::shared_ptr<sim::Score> Score;
  // Target count of live meteors; it rises by increaseNumber at every 30-second mark.
  int meteorNumber = numberOfMeteorAtStart;
  // Meteors spawned behind the ship when the game starts.
  int backMeteor = 0;

  // One tick at the clock reading now.
  void Update(Controls& controls, platform::Instant now);
  // The player asked to go on after game over; the game is finished.
  bool Continued() const { return continued; }
  // Between a resume and the first tick played after it.
  bool Resuming() const { return resumedAt.has_value(); }

  // One draw of the game, which moves on the animations the rules wait for. The view passes
  // itself to show each object as the draw reaches it; visitor.Meteor(m) and visitor.Ship(s)
  // come before the frames of their puffs and explosion, visitor.Frame(object, frame).
  template <typename Visitor>
  void Drawn(Visitor& visitor) {
    for (auto& [id, m] : meteors) {
      Meteor& meteor = *m;
      visitor.Meteor(meteor);
      meteor.Drawn([&](const SpriteDetails& frame) { visitor.Frame(meteor, frame); });
    }
    visitor.Ship(*Spaceship);
    Spaceship->Drawn([&](const SpriteDetails& frame) { visitor.Frame(*Spaceship, frame); });
    // The life bar has shown a life below zero as none ever since it first did so, by storing it.
    if (Spaceship->Damage->Life < 0) Spaceship->Damage->Life = 0;
    draws++;
  }
  // Shows the game as it stands without moving anything on: a recorded game moves its
  // animations by the draws its record holds, not by the frames of whoever watches it.
  template <typename Visitor>
  void Show(Visitor& visitor) {
    auto running = [](const SpriteDetails& s) { return s.spriteIteration > 0 && !s.finished; };
    for (auto& [id, m] : meteors) {
      visitor.Meteor(*m);
      if ((m->Damage->Explode || m->Damage->Hit) && running(*m->explosionSprite)) {
        visitor.Frame(*m, *m->explosionSprite);
      }
    }
    visitor.Ship(*Spaceship);
    if (Spaceship->Damage->Explode && running(*Spaceship->explosionSprite)) {
      visitor.Frame(*Spaceship, *Spaceship->explosionSprite);
    }
  }
  // A draw that shows nothing, for a game played headless.
  void Drawn();
  // Draws since the last tick.
  int Draws() const { return draws; }

  // The sound requests since the last call, in order.
  std::vector<SoundRequest> TakeSounds() { return std::exchange(sounds, {}); }

  // Objects join the game, and take their identifiers, here.
  void addMeteor(std::shared_ptr<Meteor> meteor);
  void addLaser(std::shared_ptr<Bullet> bullet);
  void removeMeteor(const std::shared_ptr<Meteor>& meteor);
  // Retires a bullet from the table and the space; a bullet no longer in the table is left alone.
  void removeLaser(Bullet& bullet);

  // The collision rules, called inside the physics step for every touching pair.
  bool preSolve(platform::physics::Arbiter& arbiter);
  void postSolve(platform::physics::Arbiter& arbiter);
  // The post-solve rules for one pair in the engine's order (a, b) and the larger component of
  // the pair's impulse.
  void collide(Object* a, Object* b, double damage);

  void pause(platform::Instant now);
  void resume(Controls& controls, platform::Instant now);

 private:
  friend struct StateAccess;  // the trace reads what the game keeps to itself

  void sideRule(Object* side, Object* other, double damage);
  void fire();
  void updateMeteors(bool rectified);
  void request(SoundRequest::Kind kind, const char* name = "", double volume = 1);
  // Moves every instant the game keeps on by d.
  void shiftClocks(platform::Nanos d);

  uint64_t lastId = 0;         // the identifier of the object that joined last
  platform::Instant pausedAt;  // the tick that paused
  // The resuming tick, until a tick has played after it.
  std::optional<platform::Instant> resumedAt;
  bool continued = false;
  int draws = 0;
  std::vector<SoundRequest> sounds;

  // Bullets retired inside a step stay alive until the step is over: the callbacks of that step
  // may still hold them.
  std::vector<std::shared_ptr<Bullet>> retiredLasers;
  std::vector<decltype(meteors)::iterator> meteorPass;
};

// Wraps a body into the field; answers whether it moved it.
bool rectifyPosition(platform::physics::Body& body);

}  // namespace quelar::sim
