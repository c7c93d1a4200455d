// The sound effects: a laser zap, the main engine's rumble, the side jets' hiss and the explosion.
#include "assets.h"

namespace assetgen {

void writeLaserSound(const std::string& path) {
  const int n = secondsToFrames(0.5);
  Channel l(n), r(n);
  Noise noise(0x1A5);
  // Two slightly detuned voices, one per side, give the zap some width.
  for (int side = 0; side < 2; ++side) {
    Channel& ch = side == 0 ? l : r;
    float phase = 0, sub = 0;
    Svf filter;
    for (int i = 0; i < n; ++i) {
      float t = float(i) / kSampleRate;
      float f = 2600.0f * std::exp(-t * 11.0f) + 140.0f + (side ? 9.0f : 0.0f);
      float dt = f / kSampleRate;
      phase += dt;
      sub += dt * 0.5f;
      float env = std::min(t / 0.003f, 1.0f) * std::exp(-t * 8.0f) * (1.0f - smoothstep(0.38f, 0.5f, t));
      float v = 0.6f * oscSquare(phase, dt, 0.3f) + 0.4f * oscSine(sub) + 0.15f * noise.white() * std::exp(-t * 30.0f);
      filter.set(f * 3.0f + 400.0f, 1.2f);
      ch.s[size_t(i)] = filter.step(v) * env;
    }
  }
  writeNormalised(path, {&l, &r}, 0.6f);  // played at volume 1 over the music
}

void writeThrustSound(const std::string& path) {
  const int n = secondsToFrames(4.5);
  Channel l(n), r(n);
  Noise common(0x7B1), left(0x7B2), right(0x7B3);
  Svf lowL, lowR, roarL, roarR;
  lowL.set(180, 0.8f);
  lowR.set(180, 0.8f);
  roarL.set(900, 0.7f);
  roarR.set(900, 0.7f);
  float hum = 0;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / kSampleRate;
    float c = common.white();
    float nl = 0.7f * c + 0.3f * left.white(), nr = 0.7f * c + 0.3f * right.white();
    // Slow wobble of the burn, and a low engine hum under the noise.
    float wobble = 1.0f + 0.18f * std::sin(kTau * 5.3f * t) + 0.1f * std::sin(kTau * 1.7f * t + 1.0f);
    hum += 52.0f / kSampleRate;
    float h = 0.35f * oscSine(hum) + 0.12f * oscSine(hum * 2.0f) + 0.05f * oscTriangle(hum * 3.0f);
    float env = std::min(t / 0.06f, 1.0f) * (1.0f - smoothstep(4.3f, 4.5f, t));
    l.s[size_t(i)] = (lowL.step(nl) * 2.2f * wobble + roarL.step(nl) * 0.35f + h) * env;
    r.s[size_t(i)] = (lowR.step(nr) * 2.2f * wobble + roarR.step(nr) * 0.35f + h) * env;
  }
  writeNormalised(path, {&l, &r}, 0.75f);
}

void writeMiniThrustSound(const std::string& path) {
  const int n = secondsToFrames(6.9);
  Channel l(n), r(n);
  Noise left(0x3A1), right(0x3A2);
  Svf bandL, bandR;
  bandL.set(3200, 1.5f);
  bandR.set(3400, 1.5f);
  for (int i = 0; i < n; ++i) {
    float t = float(i) / kSampleRate;
    float puff = 0.8f + 0.2f * std::sin(kTau * 7.0f * t) * std::sin(kTau * 0.9f * t);
    float env = std::min(t / 0.04f, 1.0f) * (1.0f - smoothstep(6.6f, 6.9f, t));
    bandL.step(left.white());
    bandR.step(right.white());
    l.s[size_t(i)] = bandL.band * puff * env;
    r.s[size_t(i)] = bandR.band * puff * env;
  }
  writeNormalised(path, {&l, &r}, 0.45f);
}

void writeExplosionSound(const std::string& path) {
  const int n = secondsToFrames(4.1);
  Channel c(n);
  Noise noise(0xE8A), crackle(0xE8B);
  Svf body;
  OnePole crackleTone;
  crackleTone.set(2500);
  Rng pops(0xE8C);
  float phase = 0, popLevel = 0;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / kSampleRate;
    // The thump: a sine falling from 110 Hz to a 35 Hz rumble.
    float f = 35.0f + 75.0f * std::exp(-t * 9.0f);
    phase += f / kSampleRate;
    float thump = oscSine(phase) * std::exp(-t * 2.8f) * std::min(t / 0.004f, 1.0f);
    // The roar: noise whose brightness and level both fall away.
    body.set(120.0f + 3800.0f * std::exp(-t * 3.2f), 0.8f);
    float roar = body.step(noise.white()) * std::exp(-t * 1.35f) * std::min(t / 0.01f, 1.0f);
    // Sparse crackles of burning debris in the tail: short bursts, each a few milliseconds long.
    if (pops.uniform() < 0.0007f * std::exp(-t * 0.8f)) popLevel = pops.range(0.3f, 1.0f) * std::exp(-t * 0.6f);
    popLevel *= 0.9985f;
    float pop = crackleTone.lowpass(crackle.white()) * popLevel;
    c.s[size_t(i)] = thump * 0.9f + roar * 1.6f + pop * 0.8f;
  }
  fadeEdges(c, 0.0f, 0.25f);
  writeNormalised(path, {&c}, 0.85f);
}

}  // namespace assetgen
