/*
 * Replays a recorded game, prints what was asked along the way and compares the result with the
 * record. Verify reads the file, refuses rules it cannot play, then has PlayReplay call back with
 * the state at each tick, where TraceLine and FieldLines make the text. FirstDifference works on
 * such text alone and needs no game. Its readers, readFieldLine and tickOf, rely on the exact
 * layout the writers produce, so the two sides must change together.
 */
#include "verify/verify.h"

#include <cinttypes>
#include <cstring>
#include <vector>

#include "sim/replay.h"
#include "sim/simulation.h"
#include "sim/trace.h"

namespace quelar::verify {

namespace {

std::string hex(uint64_t v) {
  // Sixteen digits and the closing zero. The fixed width is what readFieldLine insists on.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

// The views point into the given text, which must outlive them. A final newline adds no empty
// line, but an empty line in the middle is kept.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

// "tick 583 meteor 12.body.spin f 3ff0000000000000": the tick, the field's name, its kind and bits.
struct FieldLine {
  std::string_view tick, name;
  char kind = 0;
  uint64_t bits = 0;
};

bool readFieldLine(std::string_view line, FieldLine* f) {
  if (!line.starts_with("tick ")) return false;
  line.remove_prefix(5);
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  f->tick = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  // Read from the end, since a name may hold a space. In "meteor 12.body.spin f 3ff0000000000000"
  // the last space is at 21, the kind at 20, and the name is the first 19 characters.
  size_t last = rest.rfind(' ');
  if (last == std::string_view::npos || last < 2 || rest[last - 2] != ' ') return false;
  f->kind = rest[last - 1];
  f->name = rest.substr(0, last - 2);
  // strtoull needs a closing zero, which a view does not promise.
  std::string bits(rest.substr(last + 1));
  char* end = nullptr;
  f->bits = std::strtoull(bits.c_str(), &end, 16);
  // Exactly 16 hex digits fill 64 bits, so the number cannot overflow. On false, f may be partly
  // filled and must not be used.
  return bits.size() == 16 && end && *end == '\0' && (f->kind == 'f' || f->kind == 'i');
}

std::string shown(const FieldLine& f) {
  char buf[64];
  if (f.kind == 'f') {
    double v;
    std::memcpy(&v, &f.bits, sizeof v);
    // Seventeen digits are enough to tell any two different doubles apart; 3ff0000000000000 shows
    // as 1.
    std::snprintf(buf, sizeof buf, "%.17g", v);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(f.bits));
  }
  return hex(f.bits) + " (" + buf + ")";
}

std::string tickOf(std::string_view line) {
  if (!line.starts_with("tick ")) return "";
  line.remove_prefix(5);
  return std::string(line.substr(0, line.find(' ')));
}

}  // namespace

std::string TraceLine(uint32_t tick, const sim::Simulation& game) {
  return "tick " + std::to_string(tick) + " " + hex(sim::StateHash(game)) + "\n";
}

std::string FieldLines(uint32_t tick, const sim::Simulation& game) {
  std::string lines;
  const std::string prefix = "tick " + std::to_string(tick) + " ";
  for (const sim::StateField& f : sim::StateFields(game)) {
    lines += prefix + f.name + " " + static_cast<char>(f.kind) + " " + hex(f.bits) + "\n";
  }
  return lines;
}

// Filled by position: swapping the two tick fields in Request would swap the bounds without a
// compile error.
Request RequestFrom(const settings::CommandLine& c) { return Request{c.ReplayFile, c.Trace, c.FieldsFrom, c.FieldsTo}; }

int Verify(const Request& request, const char* program, std::FILE* out, std::FILE* err) {
  auto replay = sim::ReadReplayFile(request.file);
  if (replay.err) {
    std::fprintf(err, "%s: %s\n", program, replay.err.Message().c_str());
    return 2;
  }
  const sim::ReplayHeader& h = replay.value.header;
  if (std::string why = sim::CannotPlayHere(h); !why.empty()) {
    std::fprintf(err, "%s: %s: cannot verify here: %s\n", program, request.file.c_str(), why.c_str());
    return 2;
  }
  const size_t recorded = replay.value.ticks.size();
  // Lines are written as the game runs, so with both kinds asked, a tick's hash comes just before
  // its fields. A record of 130 ticks gives hashes at 60, 120 and 130.
  sim::ReplayOutcome got = sim::PlayReplay(replay.value, [&](uint32_t tick, const sim::Simulation& game) {
    // The last tick played has a line too, also when the game ends before its record does.
    if (request.trace && (tick % sim::traceTicks == 0 || tick == recorded || game.gameOver)) {
      std::fputs(TraceLine(tick, game).c_str(), out);
    }
    // Without the test for 0, a range starting at 0 would print every tick up to its end.
    if (request.fieldsFrom > 0 && tick >= request.fieldsFrom && tick <= request.fieldsTo) {
      std::fputs(FieldLines(tick, game).c_str(), out);
    }
  });
  const bool same = got.Matches(replay.value);
  std::fprintf(out, "points %" PRIu64 " hits %" PRIu64 " duration %s ticks %" PRIu32 "\n", got.score.Points,
               got.score.Hit, sim::timeText(got.score.Duration).c_str(), got.ticks);
  if (!same) {
    std::fprintf(out, "recorded: points %" PRIu64 " hits %" PRIu64 " duration %s ticks %zu\n", h.points, h.hits,
                 sim::timeText(h.durationNanos).c_str(), replay.value.ticks.size());
  }
  std::fputs(same ? "verified\n" : "does not match its record\n", out);
  return same ? 0 : 1;
}

std::string FirstDifference(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> la = lines(a), lb = lines(b);
  for (size_t i = 0; i < la.size() || i < lb.size(); i++) {
    if (i < la.size() && i < lb.size() && la[i] == lb[i]) continue;
    // All lines so far agree and one text has run out.
    if (i >= la.size() || i >= lb.size()) {
      std::string_view more = i < la.size() ? la[i] : lb[i];
      return "line " + std::to_string(i + 1) + ": one ends, the other goes on with \"" + std::string(more) + "\"";
    }
    FieldLine fa, fb;
    // The same field at the same tick, so only kind or bits can differ. A trace line has no kind
    // and fails to parse, which sends it to the quoted form below.
    if (readFieldLine(la[i], &fa) && readFieldLine(lb[i], &fb) && fa.tick == fb.tick && fa.name == fb.name) {
      return "tick " + std::string(fa.tick) + ", field " + std::string(fa.name) + ": " + shown(fa) + " against " +
             shown(fb);
    }
    std::string tick = tickOf(la[i]);
    // Names the tick only when both lines share it, as when one game has a meteor the other lacks.
    std::string where = !tick.empty() && tick == tickOf(lb[i]) ? "tick " + tick : "line " + std::to_string(i + 1);
    return where + ": \"" + std::string(la[i]) + "\" against \"" + std::string(lb[i]) + "\"";
  }
  return "";
}

}  // namespace quelar::verify
