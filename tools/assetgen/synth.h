// A tiny synthesiser: oscillators, envelopes, filters and a buffer that notes are mixed into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"

namespace assetgen {

constexpr int kSampleRate = 44100;

inline int secondsToFrames(double s) { return int(std::lround(s * kSampleRate)); }
inline float midiToHz(float note) { return 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f); }

// One channel of samples. A looping buffer wraps writes past its end to its start, so notes that
// ring over the loop point continue seamlessly on the next pass.
struct Channel {
  std::vector<float> s;
  bool loop = false;
  explicit Channel(int frames, bool looping = false) : s(size_t(frames), 0.0f), loop(looping) {}
  int size() const { return int(s.size()); }
  void add(long i, float v) {
    long n = long(s.size());
    if (loop) {
      i %= n;
      if (i < 0) i += n;
    } else if (i < 0 || i >= n) {
      return;
    }
    s[size_t(i)] += v;
  }
};

// Band-limited oscillators driven by a phase in cycles; `dt` is the phase step per sample.
float oscSaw(float phase, float dt);
float oscSquare(float phase, float dt, float width = 0.5f);
float oscTriangle(float phase);
float oscSine(float phase);

// Attack-decay-sustain-release level at time t (seconds) of a note held for `held` seconds.
struct Adsr {
  float attack, decay, sustain, release;
  float at(float t, float held) const;
  float length(float held) const { return held + release; }
};

// Two-pole state-variable filter (Chamberlin form, stable for cutoffs well below Nyquist).
class Svf {
 public:
  void set(float cutoffHz, float q);
  // Returns the low-pass output; band and high are kept for whoever needs them.
  float step(float in);
  float low = 0, band = 0, high = 0;

 private:
  float f_ = 0.1f, damp_ = 1.0f;
};

class OnePole {
 public:
  void set(float cutoffHz);
  float lowpass(float in) { return y_ += a_ * (in - y_); }
  float highpass(float in) { return in - lowpass(in); }

 private:
  float a_ = 1.0f, y_ = 0;
};

// White noise in [-1, 1) from a seeded generator.
class Noise {
 public:
  explicit Noise(uint64_t seed) : rng_(seed) {}
  float white() { return rng_.signedUnit(); }

 private:
  Rng rng_;
};

// A feedback comb-and-allpass reverb for space. Runs over the whole channel in place.
void reverb(Channel& ch, float mix, float roomSeconds, float damping);
// A feedback echo.
void echo(Channel& ch, float delaySeconds, float feedback, float mix);

// For looping tracks: runs an effect over two passes of the loop and keeps the second, so the tail
// of the end of the loop flows into its beginning.
template <class Effect>
void applyLooped(Channel& ch, Effect effect) {
  Channel twice(ch.size() * 2);
  for (int i = 0; i < ch.size(); ++i) twice.s[size_t(i)] = twice.s[size_t(i + ch.size())] = ch.s[size_t(i)];
  effect(twice);
  for (int i = 0; i < ch.size(); ++i) ch.s[size_t(i)] = twice.s[size_t(i + ch.size())];
}

// Scales so the loudest sample reaches `peak`, then rounds softly with tanh past 0.9 of it.
void normalise(std::vector<Channel*> chans, float peak);
void fadeEdges(Channel& ch, float inSeconds, float outSeconds);

// Ogg Vorbis at 44.1 kHz, VBR, fixed stream serial so equal samples give equal files.
void writeOgg(const std::string& path, const std::vector<const Channel*>& channels, float quality);
// The last step of every sound: normalise(channels, peak), then writeOgg at the game's quality.
void writeNormalised(const std::string& path, std::vector<Channel*> channels, float peak);

}  // namespace assetgen
