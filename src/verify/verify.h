// The headless check of a recorded game, shared by `quelar --verify` and quelar-verify, the small
// program that other processors and WebAssembly run (nothing here opens a window or plays a
// sound): it reads a replay file, plays it again and says whether the game keeps its record.
// Asked, it prints the game's trace, one hash of the whole state per second of game, or the
// state field by field over some ticks; FirstDifference tells where two such outputs part.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "settings/commandline.h"

namespace quelar::sim {
class Simulation;
}

namespace quelar::verify {

struct Request {
  std::string file;
  bool trace = false;
  // The ticks whose every field is printed, from..to (counted from 1); none when from is 0.
  uint32_t fieldsFrom = 0;
  uint32_t fieldsTo = 0;
};

// What a command line of the game with --verify asks.
Request RequestFrom(const settings::CommandLine& commandLine);

// Prints, in this order, the trace lines ("tick 60 0123456789abcdef", and one for the last tick),
// the field lines ("tick 60 ship.body.angle f 3ff0000000000000"), and what the game reached.
// Answers the process status: 0 when the game keeps its record, 1 when not, 2 when the file cannot
// be read or was recorded by other rules (one line on err, naming the program).
int Verify(const Request& request, const char* program, std::FILE* out, std::FILE* err);

// One line of a trace: "tick 60 0123456789abcdef", the game's state hash after that tick.
std::string TraceLine(uint32_t tick, const sim::Simulation& game);
// Every field of the game's state after a tick, a line each: "tick 60 ship.body.angle f 3ff0...".
std::string FieldLines(uint32_t tick, const sim::Simulation& game);

// Where two outputs of Verify first part, in one line: the tick and, for field lines, the field
// with both values; empty when they are the same.
std::string FirstDifference(std::string_view a, std::string_view b);

}  // namespace quelar::verify
