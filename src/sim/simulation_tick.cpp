#include <cmath>

#include "math/math.h"
#include "sim/simulation.h"

namespace quelar::sim {

namespace physics = platform::physics;
using K = SoundRequest::Kind;

bool rectifyPosition(physics::Body& body) {
  bool moved = false;
  auto move = [&](physics::Vect p) {
    body.Activate();
    body.SetPosition(p);
    moved = true;
  };
  // Leaving on the low side lands one unit inside the far limit; only the x wrap nudges y.
  if (auto p = body.Position(); p.x < 1) move({fieldWidth - 1, p.y});
  if (auto p = body.Position(); p.x > fieldWidth) move({1, p.y + 1});
  if (auto p = body.Position(); p.y < 1) move({p.x, fieldHeight - 1});
  if (auto p = body.Position(); p.y > fieldHeight) move({p.x, 1});
  return moved;
}

void Simulation::Update(Controls& controls, platform::Instant now) {
  draws = 0;
  // A focus loss pauses on the first tick the game sees after it, one during the fade-in too; it
  // pauses once: a pad still plays in an unfocused window. A loss while paused or over is spent.
  const bool focusLost = controls.FocusLost();
  // The pause keys belong to play; after game over they do what they did before.
  if (!gameOver) {
    bool pauseKey = controls.IsPauseJustPressed();
    if (paused) {
      if (pauseKey) resume(controls, now);
      return;
    }
    if (pauseKey || focusLost) {
      pause(now);
      return;
    }
  }

  space->Step(1.0 / ticksPerSecond);
  retiredLasers.clear();

  // One reading serves the whole tick: a second one would drop the gap between the two reads
  // from the ship's step, and the score would be read against yet another instant.
  if (resumedAt) {
    shiftClocks(platform::Since(*resumedAt, now));
    resumedAt.reset();
  }
  double t = platform::Seconds(platform::Since(time, now));
  time = now;

  bool rectified = rectifyPosition(*Spaceship->Body());

  if (Spaceship->Damage->Destroyed && !gameOver) {
    gameOver = true;
    // The wreck stays to be drawn, but no longer moves or collides.
    if (space->Contains(*Spaceship->Shape)) {
      space->RemoveShape(Spaceship->Shape);
      space->RemoveBody(Spaceship->Body());
    }
  }

  if (gameOver) {
    if (!continued && controls.IsContinueJustPressed()) {
      request(K::PauseBGM);
      request(K::PlayBGM, "Venus.ogg");
      continued = true;
    }
    return;
  }

  if (controls.IsFireJustPressed()) fire();

  Spaceship->Update(t, controls, now, sounds);

  // Bullets do not wrap: past the box they are spent.
  for (auto it = lasers.begin(); it != lasers.end();) {
    auto p = it->second->Body()->Position();
    if (p.x > fieldWidth || p.x < -fieldWidth || p.y > fieldHeight || p.y < -fieldHeight) {
      space->RemoveBody(it->second->Body());
      space->RemoveShape(it->second->Shape);
      it = lasers.erase(it);
    } else {
      ++it;
    }
  }

  updateMeteors(rectified);

  int numberOfMeteors = static_cast<int>(meteors.size());
  for (int i = numberOfMeteors; i < meteorNumber; i++) {
    addMeteor(CreateMeteorInSpaceshipVicinity(rng, *Spaceship->Body(), ScreenWidth));
  }

  platform::Nanos et = platform::Since(startTime, now);
  double seconds = platform::Seconds(et);
  Score->Points = static_cast<uint64_t>(static_cast<double>(secondPoints) * seconds) + hitPoint * Score->Hit;
  Score->Duration = et;

  long long mark = std::llround(seconds);
  if (mark > 0 && !increased && mark % increaseTime == 0) {
    meteorNumber += increaseNumber;
    increased = true;
  } else if (mark % increaseTime != 0) {
    increased = false;
  }
}

void Simulation::pause(platform::Instant now) {
  // Paused again before a tick played: what the last pause still owed is settled first, so that
  // the game goes on from the first pausing tick.
  if (resumedAt) {
    shiftClocks(platform::Since(*resumedAt, now));
    resumedAt.reset();
  }
  paused = true;
  pauses++;
  pausedAt = now;
  request(K::PauseAllSE);
  request(K::SetBGMVolume, "", 0.5);
}

void Simulation::resume(Controls& controls, platform::Instant now) {
  paused = false;
  // Neither the pausing tick nor this one played anything. The first tick played from here plays
  // what the pausing tick would have (the fade-in included, on a game's first tick): every
  // instant the game keeps moves on by the time from the pausing tick to that tick, and the
  // ship's step, the score and the clock never see the pause. That tick may come in this very
  // frame, at this instant, or much later, so the part up to now moves at once (a frame drawn
  // meanwhile shows the clock where it stopped) and the rest when that tick reads the clock.
  // Guessing the rest as one tick ran the clock backwards whenever it came in the same frame.
  shiftClocks(platform::Since(pausedAt, now));
  resumedAt = now;
  request(K::SetBGMVolume, "", 1);
  request(K::ResumeAllSE);
  Spaceship->StopReleasedThrusters(controls, sounds);
}

void Simulation::shiftClocks(platform::Nanos d) {
  time.ns += d;
  startTime.ns += d;
  if (!Spaceship->ExplosionTime.IsZero()) Spaceship->ExplosionTime.ns += d;
}

void Simulation::fire() {
  // The sound bank's mute is a master switch on the output, so the shot is always played.
  request(K::PlaySE, "laser.ogg");
  addLaser(NewBullet(*Spaceship->Body()));
}

void Simulation::updateMeteors(bool rectified) {
  // Meteors added during the pass are first looked at on the next tick. A meteor leaves the table
  // only on its own turn, so the entries of those still to come stay put.
  meteorPass.clear();
  for (auto it = meteors.begin(); it != meteors.end(); ++it) meteorPass.push_back(it);

  auto ship = Spaceship->Body()->Position();
  for (auto entry : meteorPass) {
    const std::shared_ptr<Meteor>& m = entry->second;
    if (m->Damage->Life <= 0) m->Damage->Explode = true;
    auto p = m->Body()->Position();
    if (m->Damage->Destroyed) {
      double s = m->Entity.Scale;
      if (s >= 0.8) {
        for (auto [vx, vy] : {std::pair{-100.0, -100.0}, {100.0, 100.0}, {0.0, -150.0}}) {
          addMeteor(CreateSubMeteor(rng, p.x, p.y, 0.5, vx, vy));
        }
      } else if (s >= 0.5) {
        for (auto [vx, vy] : {std::pair{-100.0, -100.0}, {100.0, 100.0}, {100.0, -100.0}, {-100.0, 100.0}}) {
          addMeteor(CreateSubMeteor(rng, p.x, p.y, 0.3, vx, vy));
        }
      }
      removeMeteor(m);
    } else if (math::DistancePoints(ship.x, ship.y, p.x, p.y) > meteorRange) {
      removeMeteor(m);
    } else if (rectified) {
      rectifyPosition(*m->Body());
    }
  }
  meteorPass.clear();
}

}  // namespace quelar::sim
