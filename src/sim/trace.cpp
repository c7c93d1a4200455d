/*
 * Turns a simulation into one fixed run of named 64-bit values and hands each to a sink. Walk
 * alone decides which fields count and in what order; Hasher folds their bits into a number, while
 * Lister keeps them with full names. Since both sinks receive the same calls, the hash and the
 * list cover the same state. Adding, dropping or reordering a field changes the hashes, so traces
 * made before and after such a change no longer agree.
 */
#include "sim/trace.h"

#include <cstring>

#include "sim/simulation.h"

namespace quelar::sim {

// What the game keeps to itself and its trace must still see.
struct StateAccess {
  static platform::Instant PausedAt(const Simulation& g) { return g.pausedAt; }
  static const std::optional<platform::Instant>& ResumedAt(const Simulation& g) { return g.resumedAt; }
  static uint64_t LastId(const Simulation& g) { return g.lastId; }
};

namespace {

namespace physics = platform::physics;
using Kind = StateField::Kind;

// std::bit_cast, which the WebAssembly build's library does not have yet.
uint64_t bitsOf(double v) {
  // Copying the bytes keeps the exact bits, so values that compare equal can still differ here:
  // 0.0 and -0.0 do. 1.0 gives 3ff0000000000000.
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The hash walks the same fields as the list without making a single name.
struct Hasher {
  // The starting value of 64-bit FNV-1a; the multiplier below is its prime.
  uint64_t h = 0xcbf29ce484222325ull;
  // Names and the borders between objects leave no mark on the hash; an object's identity counts
  // only through the id field the walk sends.
  void Object(const char*, uint64_t) {}
  void Field(const char*, const char*, Kind, uint64_t bits) {
    // Bytes are taken by shifting, lowest first, so the machine's own byte order plays no part:
    // 0x0102 feeds 02, then 01, then six zeros.
    for (int i = 0; i < 8; i++) {
      h ^= (bits >> (8 * i)) & 0xff;
      h *= 0x100000001b3ull;
    }
  }
};

struct Lister {
  std::vector<StateField> fields;
  std::string object;
  // An id of 0 means the kind stands alone: "game", but "meteor 12". The name holds for every
  // field until the next Object call.
  void Object(const char* kind, uint64_t id) { object = id ? std::string(kind) + " " + std::to_string(id) : kind; }
  void Field(const char* group, const char* name, Kind kind, uint64_t bits) {
    std::string full = object + ".";
    // After Object("meteor", 12), group "body" and name "spin" give "meteor 12.body.spin"; an
    // empty group gives "meteor 12.id" without a second dot.
    if (*group) full += std::string(group) + ".";
    fields.push_back(StateField{full + name, kind, bits});
  }
};

template <typename Sink>
class Walk {
 public:
  // Only a reference is kept: the sink must outlive the walk, and the caller reads the result from
  // it.
  explicit Walk(Sink& sink) : s(sink) {}

  void Game(const Simulation& g) {
    s.Object("game", 0);
    Int("", "time", g.time.ns);
    Int("", "start", g.startTime.ns);
    Int("", "pausedAt", StateAccess::PausedAt(g).ns);
    const auto& resumedAt = StateAccess::ResumedAt(g);
    Int("", "resuming", resumedAt.has_value());
    // An unset time is sent as 0 and the flag before it tells it from a real 0, so the number of
    // fields stays the same either way.
    Int("", "resumedAt", resumedAt ? resumedAt->ns : 0);
    Int("", "paused", g.paused);
    Int("", "pauses", g.pauses);
    Int("", "over", g.gameOver);
    Int("", "continued", g.Continued());
    Int("", "draws", g.Draws());
    Int("", "increased", g.increased);
    Int("", "meteorNumber", g.meteorNumber);
    Int("", "backMeteor", g.backMeteor);
    Int("", "lastId", StateAccess::LastId(g));
    Int("score", "points", g.Score->Points);
    Int("score", "hits", g.Score->Hit);
    Int("score", "duration", g.Score->Duration);
    const auto rng = g.rng.State();
    const char* const words[] = {"0", "1", "2", "3"};
    for (int i = 0; i < 4; i++) Int("rng", words[i], rng[i]);
    Int("space", "bodies", g.space->BodyCount());
    Int("space", "shapes", g.space->ShapeCount());
  }

  // The space is needed only to tell whether the ship's shape has been added to it.
  void Ship(const sim::Spaceship& ship, const physics::Space& space) {
    s.Object("ship", 0);
    Int("", "id", ship.Entity.Id);
    Int("", "inSpace", space.Contains(*ship.Shape));
    Body(*ship.Body());
    Int("", "thrust", ship.ThrustActivated);
    Int("", "retroThrust", ship.RetroThrust);
    Num("", "thrustForce", ship.ThrustForce);
    Num("", "rotationSpeed", ship.RotationSpeed);
    Num("", "scalePixel", ship.scalePixel);
    Num("", "imageRatio", ship.imageRatio);
    Int("", "explosionTime", ship.ExplosionTime.ns);
    Int("rotation", "left", ship.Rotation->left);
    Int("rotation", "right", ship.Rotation->right);
    Damage(*ship.Damage);
    Sprite("flame", *ship.thrustSprite);
    // The explosion's finished flag is a rule as well as a picture: the ship's Update waits for it
    // before Destroyed.
    Sprite("explosion", *ship.explosionSprite);
  }

  void Meteor(const sim::Meteor& m) {
    s.Object("meteor", m.Entity.Id);
    Int("", "id", m.Entity.Id);
    Num("", "scale", m.Entity.Scale);
    Body(*m.Body());
    Damage(*m.Damage);
    // Sends which sheet is used as 1 or 0; the pointer itself could differ from run to run.
    Int("rock", "sheet", m.meteorSprite == &meteor2);
    Int("rock", "column", m.meteorSpriteIteration);
    Int("rock", "row", m.meteorSpriteIterationRow);
    Sprite("puff", *m.explosionSprite);
  }

  void Bullet(const sim::Bullet& b) {
    s.Object("bullet", b.Entity.Id);
    Int("", "id", b.Entity.Id);
    Body(*b.Body());
    Int("", "hit", b.Hit);
  }

 private:
  void Num(const char* group, const char* name, double v) { s.Field(group, name, Kind::Number, bitsOf(v)); }
  // Unsigned values pass through the signed type and back with their bits unchanged; a generator
  // word with its top bit set only reads as negative when printed in decimal.
  void Int(const char* group, const char* name, int64_t v) {
    s.Field(group, name, Kind::Integer, static_cast<uint64_t>(v));
  }

  void Body(const physics::Body& b) {
    const physics::Vect p = b.Position(), v = b.Velocity(), rot = b.Rotation();
    Num("body", "position.x", p.x);
    Num("body", "position.y", p.y);
    Num("body", "velocity.x", v.x);
    Num("body", "velocity.y", v.y);
    Num("body", "angle", b.Angle());
    // The engine's own cosine and sine of the angle: a machine whose math rounds otherwise parts
    // here first, a step before the positions do.
    Num("body", "rotation.x", rot.x);
    Num("body", "rotation.y", rot.y);
    Num("body", "spin", b.AngularVelocity());
  }

  void Damage(const sim::Damage& d) {
    Num("damage", "life", d.Life);
    Num("damage", "maxLife", d.MaxLife);
    Int("damage", "destroyed", d.Destroyed);
    Int("damage", "explode", d.Explode);
    Int("damage", "hit", d.Hit);
  }

  void Sprite(const char* group, const SpriteDetails& d) {
    Int(group, "iteration", d.spriteIteration);
    Int(group, "frame", d.CurrentFrame);
    Int(group, "finished", d.finished);
  }

  Sink& s;
};

template <typename Sink>
void walk(const Simulation& g, Sink& sink) {
  Walk<Sink> w(sink);
  w.Game(g);
  w.Ship(*g.Spaceship, *g.space);
  // The containers' own order enters the hash, so it must depend on the identifiers and not on
  // memory addresses or hashing.
  for (const auto& [id, m] : g.meteors) w.Meteor(*m);
  for (const auto& [id, b] : g.lasers) w.Bullet(*b);
}

}  // namespace

std::vector<StateField> StateFields(const Simulation& game) {
  Lister l;
  walk(game, l);
  // A member of a local is not moved by a plain return; without the move the whole list would be
  // copied.
  return std::move(l.fields);
}

uint64_t StateHash(const Simulation& game) {
  Hasher h;
  walk(game, h);
  return h.h;
}

}  // namespace quelar::sim
