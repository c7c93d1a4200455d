// A game's whole state as named 64-bit values, and one hash of them: what two machines that play
// the same record must agree on to the last bit. A game's trace is that hash once a second of
// game; where two traces part, the fields of the ticks before tell what parted first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelar::sim {

class Simulation;

// Ticks between two lines of a trace: one second of game.
constexpr uint32_t traceTicks = 60;

struct StateField {
  // How to read the bits: a double's, or an integer's (flags are 0 or 1).
  enum class Kind : char { Number = 'f', Integer = 'i' };
  std::string name;  // "ship.body.position.x", "meteor 12.damage.life", "game.rng.0"
  Kind kind = Kind::Integer;
  uint64_t bits = 0;
};

// Every field of the state, in a fixed order: the game's counters and generator, the ship, then
// the meteors and the bullets by identifier.
std::vector<StateField> StateFields(const Simulation& game);
// FNV-1a over the bits of every field in that order.
uint64_t StateHash(const Simulation& game);

}  // namespace quelar::sim
