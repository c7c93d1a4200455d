#include "sim/replay.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "sim/simulation.h"

namespace quelar::sim {

namespace {

constexpr char magic[4] = {'Q', 'L', 'R', 'P'};
constexpr uint32_t maxDraws = 1u << 20;
// Clock readings stay below this (about 126 years of uptime), so that none overflows in
// nanoseconds.
constexpr int64_t maxClockMicros = 4'000'000'000'000'000;
// The gap a tick's clock reading usually keeps from the one before; what the column holds is how
// far each gap strays from it.
constexpr int64_t usualGapMicros = 16667;

uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

class Writer {
 public:
  std::vector<uint8_t> out;
  void u8(uint8_t v) { out.push_back(v); }
  void le(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s) {
    u8(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.begin() + s.size());
  }
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in(in) {}
  bool ok = true;
  size_t Left() const { return in.size() - at; }
  std::span<const uint8_t> take(size_t n) {
    if (!ok || Left() < n) {
      ok = false;
      return {};
    }
    auto s = in.subspan(at, n);
    at += n;
    return s;
  }
  uint64_t le(int bytes) {
    auto s = take(bytes);
    uint64_t v = 0;
    for (size_t i = 0; i < s.size(); i++) v |= static_cast<uint64_t>(s[i]) << (8 * i);
    return v;
  }
  std::string text() {
    size_t n = le(1);
    auto s = take(n);
    return std::string(s.begin(), s.end());
  }
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      auto s = take(1);
      if (!ok) return 0;
      v |= static_cast<uint64_t>(s[0] & 0x7f) << shift;
      if (!(s[0] & 0x80)) return v;
    }
    ok = false;
    return 0;
  }

 private:
  std::span<const uint8_t> in;
  size_t at = 0;
};

// The records laid out by column (the low bytes of the answers, their high bytes, the clock
// gaps' strays from the usual gap, low byte and then the rest, the draws): each column repeats
// itself, which is what the compressor feeds on. A clock's jitter is noise the compressor cannot
// shrink; kept to the low-byte column, it spoils no other. About a quarter smaller than whole
// gaps for a game played on a busy machine.
std::vector<uint8_t> packTicks(const Replay& replay) {
  Writer w;
  for (const auto& t : replay.ticks) w.u8(static_cast<uint8_t>(t.answers));
  for (const auto& t : replay.ticks) w.u8(static_cast<uint8_t>(t.answers >> 8));
  std::vector<uint64_t> strays;
  strays.reserve(replay.ticks.size());
  int64_t previous = replay.header.startMicros;
  for (const auto& t : replay.ticks) {
    strays.push_back(zigzag(t.clockMicros - previous - usualGapMicros));
    previous = t.clockMicros;
  }
  for (uint64_t s : strays) w.u8(static_cast<uint8_t>(s));
  for (uint64_t s : strays) w.varint(s >> 8);
  for (const auto& t : replay.ticks) w.varint(t.draws);
  return std::move(w.out);
}

Error damaged(const std::string& what) { return Error("not a replay this game can read: " + what); }

}  // namespace

std::string BuildFamily() { return "ieee754"; }

void KeepTick(Replay& record, const TickRecord& tick, bool pausedBefore, bool pausedAfter) {
  if (pausedBefore && pausedAfter && tick.draws == 0) return;
  record.ticks.push_back(tick);
}

std::vector<uint8_t> WriteReplay(const Replay& replay) {
  const ReplayHeader& h = replay.header;
  std::vector<uint8_t> raw = packTicks(replay);
  uLongf packedSize = compressBound(raw.size());
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), raw.size(), Z_BEST_COMPRESSION);
  packed.resize(packedSize);

  Writer w;
  w.out.insert(w.out.end(), magic, magic + 4);
  w.le(h.formatVersion, 2);
  w.le(h.simVersion, 2);
  w.text(h.family.substr(0, 255));
  w.text(h.gameVersion.substr(0, 255));
  w.le(h.seed, 8);
  w.le(static_cast<uint64_t>(h.startMicros), 8);
  w.u8(static_cast<uint8_t>((h.heldLeft ? 1 : 0) | (h.heldRight ? 2 : 0)));
  w.u8(h.inputMode);
  w.le(static_cast<uint32_t>(replay.ticks.size()), 4);
  w.le(h.points, 8);
  w.le(h.hits, 8);
  w.le(static_cast<uint64_t>(h.durationNanos), 8);
  w.le(static_cast<uint32_t>(packed.size()), 4);
  w.out.insert(w.out.end(), packed.begin(), packed.end());
  return std::move(w.out);
}

Result<Replay> ReadReplay(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  auto head = r.take(4);
  if (!r.ok || std::memcmp(head.data(), magic, 4) != 0) return damaged("no replay header");
  Replay replay;
  ReplayHeader& h = replay.header;
  h.formatVersion = static_cast<uint16_t>(r.le(2));
  if (r.ok && h.formatVersion != replayFormatVersion) {
    return damaged("format version " + std::to_string(h.formatVersion));
  }
  h.simVersion = static_cast<uint16_t>(r.le(2));
  h.family = r.text();
  h.gameVersion = r.text();
  h.seed = r.le(8);
  h.startMicros = static_cast<int64_t>(r.le(8));
  uint8_t flags = static_cast<uint8_t>(r.le(1));
  h.heldLeft = flags & 1;
  h.heldRight = flags & 2;
  h.inputMode = static_cast<uint8_t>(r.le(1));
  uint32_t ticks = static_cast<uint32_t>(r.le(4));
  h.points = r.le(8);
  h.hits = r.le(8);
  h.durationNanos = static_cast<int64_t>(r.le(8));
  uint32_t packedSize = static_cast<uint32_t>(r.le(4));
  if (!r.ok) return damaged("the header is cut short");
  if (flags > 3 || h.inputMode > 1) return damaged("the starting state is out of range");
  if (ticks > maxReplayTicks) return damaged("too many ticks");
  if (h.startMicros < 0 || h.startMicros > maxClockMicros) {
    return damaged("the starting clock is out of range");
  }
  if (packedSize != r.Left()) return damaged("the tick records are cut short or run on");
  auto packed = r.take(packedSize);

  // Two answer bytes, a clock stray of one byte and at most 10 varint bytes and a draw count of at
  // most 3 per tick: more than that is not a file this game wrote.
  const size_t rawLimit = static_cast<size_t>(ticks) * 16;
  std::vector<uint8_t> raw(rawLimit + 1);
  uLongf rawSize = raw.size();
  uLong packedLen = packed.size();
  int z = uncompress2(raw.data(), &rawSize, packed.data(), &packedLen);
  if (z != Z_OK || packedLen != packed.size()) return damaged("the tick records are damaged");
  raw.resize(rawSize);

  Reader t(raw);
  replay.ticks.resize(ticks);
  auto low = t.take(ticks), high = t.take(ticks), strayLow = t.take(ticks);
  if (!t.ok) return damaged("the tick records are cut short");
  int64_t clock = h.startMicros;
  for (uint32_t i = 0; i < ticks; i++) {
    TickRecord& rec = replay.ticks[i];
    rec.answers = static_cast<uint16_t>(low[i] | high[i] << 8);
    // A gap may be as long as the clock's range: a game stays paused for as long as its player
    // likes, also while the machine sleeps.
    const uint64_t strayHigh = t.varint();
    if (strayHigh > static_cast<uint64_t>(maxClockMicros) >> 7) return damaged("a clock reading is out of range");
    const int64_t gap = unzigzag(strayHigh << 8 | strayLow[i]) + usualGapMicros;
    if (gap < 0) return damaged("a clock reading goes back");
    if (gap > maxClockMicros - clock) return damaged("a clock reading is out of range");
    clock += gap;
    rec.clockMicros = clock;
  }
  for (uint32_t i = 0; i < ticks; i++) {
    uint64_t draws = t.varint();
    if (draws > maxDraws) return damaged("a draw count is out of range");
    replay.ticks[i].draws = static_cast<uint32_t>(draws);
  }
  if (!t.ok) return damaged("the tick records are cut short");
  if (t.Left() != 0) return damaged("the tick records run on");
  return replay;
}

Result<Replay> ReadReplayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Error("cannot open the replay " + path);
  constexpr std::streamoff maxFile = 16 << 20;
  // Sized by the file, not by the bound: a replay is a few kilobytes, and the game reads one at
  // every game's end.
  const std::streamoff size = in.tellg();
  if (size < 0) return Error("cannot read the replay " + path);
  if (size > maxFile) return Error(path + ": not a replay this game can read: too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  bytes.resize(static_cast<size_t>(in.gcount()));
  auto r = ReadReplay(bytes);
  if (r.err) return Error(path + ": " + r.err.Message());
  return r;
}

std::string CannotPlayHere(const ReplayHeader& header) {
  if (header.simVersion != simulationVersion) {
    return "recorded by rules of version " + std::to_string(header.simVersion) + ", these are " +
           std::to_string(simulationVersion);
  }
  // Of these rules, only a file that no build of them wrote names another family.
  if (header.family != BuildFamily()) {
    return "recorded on \"" + header.family + "\", this is \"" + BuildFamily() + "\"";
  }
  return "";
}

ReplayOutcome PlayReplay(const Replay& replay, const std::function<void(uint32_t, Simulation&)>& afterTick) {
  const ReplayHeader& h = replay.header;
  auto rotation = std::make_shared<HeldRotation>(HeldRotation{h.heldLeft, h.heldRight});
  Simulation game(rotation, platform::Instant{h.startMicros * 1000}, h.seed);
  ReplayOutcome outcome;
  for (const TickRecord& rec : replay.ticks) {
    if (game.gameOver) break;
    for (uint32_t i = 0; i < rec.draws; i++) game.Drawn();
    RecordedControls controls(rec);
    game.Update(controls, platform::Instant{rec.clockMicros * 1000});
    outcome.ticks++;
    if (afterTick) afterTick(outcome.ticks, game);
  }
  outcome.score = *game.Score;
  outcome.gameOver = game.gameOver;
  return outcome;
}

}  // namespace quelar::sim
