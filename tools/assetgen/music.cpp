// The three music tracks: calm and spacey for the title, driving for play, reflective for the
// score screen. Each is a chord progression with pad, bass, lead, arpeggio and synthesised drums.
// The title and game tracks loop, so they are a whole number of bars long and are rendered
// circularly: anything ringing past the end carries on at the start.
#include <vector>

#include "assets.h"

namespace assetgen {
namespace {

// ---- instruments: each adds one note or hit into a channel at a time in seconds ----------------

void pad(Channel& ch, float at, float held, const std::vector<int>& notes, float level, float cutoff) {
  const Adsr env{0.9f, 0.6f, 0.8f, 1.6f};
  for (size_t k = 0; k < notes.size(); ++k) {
    float f = midiToHz(float(notes[k]));
    for (float detune : {-0.006f, 0.0f, 0.0065f}) {
      float fd = f * (1.0f + detune), dt = fd / kSampleRate;
      float phase = float(k) * 0.31f + detune * 40.0f;
      Svf lp;
      lp.set(cutoff, 0.7f);
      long start = long(at * kSampleRate);
      int len = int(env.length(held) * kSampleRate);
      for (int i = 0; i < len; ++i) {
        float t = float(i) / kSampleRate;
        phase += dt;
        float v = lp.step(oscSaw(phase, dt)) * env.at(t, held);
        ch.add(start + i, v * level / 3.0f);
      }
    }
  }
}

void bass(Channel& ch, float at, float held, int note, float level, float bright) {
  const Adsr env{0.005f, 0.12f, 0.7f, 0.08f};
  float f = midiToHz(float(note)), dt = f / kSampleRate;
  float phase = 0;
  Svf lp;
  long start = long(at * kSampleRate);
  int len = int(env.length(held) * kSampleRate);
  for (int i = 0; i < len; ++i) {
    float t = float(i) / kSampleRate;
    phase += dt;
    lp.set(f * (1.5f + bright * 6.0f * std::exp(-t * 12.0f)), 1.1f);
    float v = lp.step(oscSaw(phase, dt)) * 0.7f + oscSine(phase) * 0.5f;
    ch.add(start + i, v * env.at(t, held) * level);
  }
}

void lead(Channel& ch, float at, float held, int note, float level, float width) {
  const Adsr env{0.015f, 0.2f, 0.65f, 0.25f};
  float f = midiToHz(float(note));
  float phase = 0;
  Svf lp;
  lp.set(f * 4.0f + 800.0f, 0.9f);
  long start = long(at * kSampleRate);
  int len = int(env.length(held) * kSampleRate);
  for (int i = 0; i < len; ++i) {
    float t = float(i) / kSampleRate;
    // Vibrato that eases in after the attack.
    float vib = 1.0f + 0.004f * smoothstep(0.15f, 0.4f, t) * std::sin(kTau * 5.5f * t);
    float dt = f * vib / kSampleRate;
    phase += dt;
    float v = lp.step(oscSquare(phase, dt, width) * 0.6f + oscTriangle(phase) * 0.5f);
    ch.add(start + i, v * env.at(t, held) * level);
  }
}

// A bell-like pluck made by frequency modulation.
void bell(Channel& ch, float at, int note, float level, float decay) {
  float f = midiToHz(float(note));
  long start = long(at * kSampleRate);
  int len = int(decay * 5.0f * kSampleRate);
  for (int i = 0; i < len; ++i) {
    float t = float(i) / kSampleRate;
    float env = std::exp(-t / decay) * std::min(t / 0.002f, 1.0f);
    float mod = 1.6f * std::exp(-t / (decay * 0.4f)) * oscSine(f * 2.0f * t);
    ch.add(start + i, std::sin(kTau * f * t + mod) * env * level);
  }
}

void kick(Channel& ch, float at, float level) {
  long start = long(at * kSampleRate);
  float phase = 0;
  for (int i = 0; i < int(0.45f * kSampleRate); ++i) {
    float t = float(i) / kSampleRate;
    phase += (45.0f + 110.0f * std::exp(-t * 28.0f)) / kSampleRate;
    float env = std::exp(-t * 7.0f) * std::min(t / 0.001f, 1.0f);
    ch.add(start + i, oscSine(phase) * env * level);
  }
}

void snare(Channel& ch, float at, float level, uint64_t seed) {
  Noise noise(seed);
  OnePole hp;
  hp.set(1500);
  long start = long(at * kSampleRate);
  for (int i = 0; i < int(0.25f * kSampleRate); ++i) {
    float t = float(i) / kSampleRate;
    float body = oscSine(185.0f * t) * std::exp(-t * 30.0f);
    float rattle = hp.highpass(noise.white()) * std::exp(-t * 16.0f);
    ch.add(start + i, (body * 0.5f + rattle * 0.8f) * level);
  }
}

void hat(Channel& ch, float at, float level, float length, uint64_t seed) {
  Noise noise(seed);
  OnePole hp1, hp2;
  hp1.set(6000);
  hp2.set(6000);
  long start = long(at * kSampleRate);
  for (int i = 0; i < int(length * 4.0f * kSampleRate); ++i) {
    float t = float(i) / kSampleRate;
    ch.add(start + i, hp2.highpass(hp1.highpass(noise.white())) * std::exp(-t / length) * level);
  }
}

// ---- composition helpers --------------------------------------------------------------------------

struct Grid {
  float bar;  // seconds per bar of four beats
  float beat() const { return bar / 4.0f; }
  float at(int barIndex, float beats) const { return float(barIndex) * bar + beats * beat(); }
};

// A chord as MIDI notes, lowest first; the bass plays its root an octave or two down.
using Chord = std::vector<int>;

// Picks a melody note: chord tones on strong beats, scale neighbours between, moving mostly by
// step so the line sings.
int nextMelodyNote(Rng& rng, int previous, const Chord& chord, const std::vector<int>& scale, bool strong, int lo,
                   int hi) {
  std::vector<int> pool;
  for (int octave = -24; octave <= 36; octave += 12)
    for (int pc : strong ? chord : scale) {
      int n = (pc % 12) + 60 + octave;
      if (n >= lo && n <= hi) pool.push_back(n);
    }
  int best = pool.front();
  float bestScore = 1e9f;
  for (int n : pool) {
    float leap = float(std::abs(n - previous));
    float score = (leap == 0 ? 2.5f : leap) + rng.uniform() * 4.0f;
    if (score < bestScore) bestScore = score, best = n;
  }
  return best;
}

struct Note {
  float beat, length;
  int pitch;
};

// A phrase of `bars` bars over the chords from `firstBar`, using rhythm patterns (beats of onsets
// and lengths).
std::vector<std::vector<Note>> composePhrase(Rng& rng, const std::vector<Chord>& chords, int firstBar, int bars,
                                             const std::vector<int>& scale,
                                             const std::vector<std::vector<std::pair<float, float>>>& rhythms, int lo,
                                             int hi, int start) {
  std::vector<std::vector<Note>> out;
  int prev = start;
  for (int b = 0; b < bars; ++b) {
    const Chord& chord = chords[size_t(firstBar + b) % chords.size()];
    const auto& rhythm = rhythms[size_t(rng.below(int(rhythms.size())))];
    std::vector<Note> bar;
    for (auto [beat, len] : rhythm) {
      bool strong = std::fmod(beat, 2.0f) == 0.0f;
      prev = nextMelodyNote(rng, prev, chord, scale, strong, lo, hi);
      bar.push_back({beat, len, prev});
    }
    out.push_back(bar);
  }
  return out;
}

// The tracks play under the effects at full volume: their peaks stay well below full scale so
// that a shot or an engine over the music does not clip in the mixer.
constexpr float kMusicPeak = 0.6f;

}  // namespace

// Title: slow, wide and spacey. 16 bars of 82 BPM fill the 46.8 s loop exactly.
void writeTitleMusic(const std::string& path) {
  const int bars = 16;
  const Grid g{46.8f / bars};
  Channel mix(secondsToFrames(46.8), true), lead1(mix.size(), true), drums(mix.size(), true);
  // D minor: Dm9, Bbmaj7, Gm9, Asus4 - A.
  const std::vector<Chord> chords = {
      {50, 53, 57, 60, 64}, {46, 50, 53, 57, 62}, {43, 46, 50, 53, 57}, {45, 50, 52, 57, 61}};
  const std::vector<int> scale = {2, 4, 5, 7, 9, 10, 0};
  Rng rng(0x4A125);
  for (int b = 0; b < bars; ++b) {
    const Chord& c = chords[size_t(b) % chords.size()];
    pad(mix, g.at(b, 0), g.bar * 0.92f, c, 0.22f, 1100.0f);
    if (b >= 2) bass(mix, g.at(b, 0), g.bar * 0.9f, c[0] - 12, 0.32f, 0.2f);
    // Arpeggio of soft bells rising through the chord.
    for (int s = 0; s < 8; ++s) bell(mix, g.at(b, s * 0.5f), c[size_t((s * 2) % int(c.size()))] + 12, 0.06f, 0.5f);
    if (b >= 8) {
      kick(drums, g.at(b, 0), 0.5f);
      kick(drums, g.at(b, 2.5f), 0.35f);
      for (int s = 0; s < 4; ++s) hat(drums, g.at(b, s + 0.5f), 0.08f, 0.03f, uint64_t(b * 16 + s));
    }
  }
  // The melody from bar 4: a four-bar phrase, a second one, then the first again.
  const std::vector<std::vector<std::pair<float, float>>> rhythms = {
      {{0, 1.5f}, {1.5f, 0.5f}, {2, 2}}, {{0, 3}, {3, 1}}, {{0, 1}, {1, 1}, {2, 2}}, {{0, 2}, {2, 1.5f}, {3.5f, 0.5f}}};
  auto a = composePhrase(rng, chords, 0, 4, scale, rhythms, 62, 81, 69);
  auto b2 = composePhrase(rng, chords, 0, 4, scale, rhythms, 64, 84, 74);
  const std::vector<std::vector<std::vector<Note>>*> form = {&a, &b2, &a};
  for (size_t p = 0; p < form.size(); ++p)
    for (int bar = 0; bar < 4; ++bar)
      for (const Note& n : (*form[p])[size_t(bar)])
        lead(lead1, g.at(4 + int(p) * 4 + bar, n.beat), n.length * g.beat() * 0.9f, n.pitch, 0.16f, 0.5f);
  applyLooped(lead1, [&](Channel& c) { echo(c, g.beat() * 0.75f, 0.4f, 0.35f); });
  for (int i = 0; i < mix.size(); ++i) mix.s[size_t(i)] += lead1.s[size_t(i)] + drums.s[size_t(i)];
  applyLooped(mix, [](Channel& c) { reverb(c, 0.35f, 2.8f, 0.4f); });
  writeNormalised(path, {&mix}, kMusicPeak);
}

// In play: driving eighth-note bass, four-on-the-floor kick, a hooky lead. 16 bars of about
// 120 BPM make the 32.1 s loop.
void writeGameMusic(const std::string& path) {
  const int bars = 16;
  const Grid g{32.1f / bars};
  Channel mix(secondsToFrames(32.1), true), leadCh(mix.size(), true);
  // A minor: Am, F, C, G, then Am, F, G, E.
  const std::vector<Chord> chords = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62},
                                     {57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 56, 59}};
  const std::vector<int> scale = {9, 11, 0, 2, 4, 5, 7, 8};
  Rng rng(0x6A3E);
  for (int b = 0; b < bars; ++b) {
    const Chord& c = chords[size_t(b) % chords.size()];
    pad(mix, g.at(b, 0), g.bar * 0.95f, c, 0.10f, 1800.0f);
    for (int e = 0; e < 8; ++e) {
      int note = c[0] - 24 + ((e % 4 == 3) ? 12 : 0);
      bass(mix, g.at(b, e * 0.5f), g.beat() * 0.42f, note, 0.42f, 1.0f);
    }
    for (int q = 0; q < 4; ++q) kick(mix, g.at(b, float(q)), 0.75f);
    snare(mix, g.at(b, 1), 0.35f, uint64_t(b * 2));
    snare(mix, g.at(b, 3), 0.35f, uint64_t(b * 2 + 1));
    if (b % 4 == 3) snare(mix, g.at(b, 3.5f), 0.22f, uint64_t(1000 + b));
    for (int s = 0; s < 8; ++s) hat(mix, g.at(b, s * 0.5f), s % 2 ? 0.11f : 0.06f, 0.025f, uint64_t(500 + b * 8 + s));
    // A sixteenth-note arpeggio shimmer in the second half.
    if (b >= 8)
      for (int s = 0; s < 16; ++s)
        bell(mix, g.at(b, s * 0.25f), c[size_t(s % 3)] + 12 + (s % 6 == 5 ? 12 : 0), 0.035f, 0.12f);
  }
  const std::vector<std::vector<std::pair<float, float>>> rhythms = {
      {{0, 0.5f}, {0.5f, 0.5f}, {1, 1}, {2, 0.5f}, {2.5f, 1.5f}},
      {{0, 1}, {1, 0.5f}, {1.5f, 0.5f}, {2, 2}},
      {{0, 0.75f}, {0.75f, 0.75f}, {1.5f, 0.5f}, {2, 1}, {3, 1}},
      {{0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}, {1.5f, 0.5f}, {2, 2}}};
  auto hook = composePhrase(rng, chords, 0, 8, scale, rhythms, 64, 84, 76);
  for (int b = 0; b < bars; ++b)
    for (const Note& n : hook[size_t(b % 8)])
      lead(leadCh, g.at(b, n.beat), n.length * g.beat() * 0.85f, n.pitch, 0.17f, 0.25f);
  applyLooped(leadCh, [&](Channel& c) { echo(c, g.beat() * 0.5f, 0.3f, 0.25f); });
  for (int i = 0; i < mix.size(); ++i) mix.s[size_t(i)] += leadCh.s[size_t(i)];
  applyLooped(mix, [](Channel& c) { reverb(c, 0.15f, 1.2f, 0.5f); });
  writeNormalised(path, {&mix}, kMusicPeak);
}

// Score screen: played once, slow and reflective, ringing out to silence at the end.
void writeScoreMusic(const std::string& path) {
  const int bars = 8;
  const Grid g{3.0f};
  Channel mix(secondsToFrames(25.7));
  // C major, reflective: Fmaj7, G6, Em7, Am7, Dm7, G, Csus2, C.
  const std::vector<Chord> chords = {{53, 57, 60, 64}, {55, 59, 62, 64}, {52, 55, 59, 62}, {57, 60, 64, 67},
                                     {50, 53, 57, 60}, {55, 59, 62, 65}, {48, 50, 55, 60}, {48, 52, 55, 60}};
  const std::vector<int> scale = {0, 2, 4, 5, 7, 9, 11};
  Rng rng(0x7E405);
  for (int b = 0; b < bars; ++b) {
    const Chord& c = chords[size_t(b)];
    float held = b == bars - 1 ? 3.4f : g.bar * 0.95f;
    pad(mix, g.at(b, 0), held, c, 0.18f, 900.0f);
    bass(mix, g.at(b, 0), held, c[0] - 12, 0.28f, 0.1f);
    for (int s = 0; s < 4; ++s) bell(mix, g.at(b, s + 0.5f), c[size_t(s)] + 12, 0.05f, 0.7f);
  }
  const std::vector<std::vector<std::pair<float, float>>> rhythms = {
      {{0, 2}, {2, 1}, {3, 1}}, {{0, 3}, {3, 1}}, {{1, 1}, {2, 2}}};
  auto melody = composePhrase(rng, chords, 0, 7, scale, rhythms, 67, 84, 76);
  for (int b = 0; b < 7; ++b)
    for (const Note& n : melody[size_t(b)]) bell(mix, g.at(b, n.beat), n.pitch, 0.16f, 0.9f);
  bell(mix, g.at(7, 0), 72, 0.16f, 1.4f);
  reverb(mix, 0.4f, 3.0f, 0.35f);
  fadeEdges(mix, 0.01f, 1.5f);
  writeNormalised(path, {&mix}, kMusicPeak);
}

}  // namespace assetgen
