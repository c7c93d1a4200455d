/*
 * Sound is built from oscillators that take a running phase in cycles, filters that carry state
 * from sample to sample, and effects that rewrite a whole channel in place. Oscillators keep no
 * phase themselves, so the caller advances it and passes the step per sample as dt where a jump
 * needs smoothing. Finished channels go to writeNormalised, which scales them together and has
 * writeOgg encode them as Ogg Vorbis. Failures there are thrown as GenError, and VorbisState
 * cleans up on the way out.
 */
#include "synth.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>

namespace assetgen {
namespace {

// The polynomial correction that removes most aliasing at an oscillator's jump.
float polyBlep(float t, float dt) {
  // t is the phase in [0, 1) and dt its step per sample. Only samples within one step of the wrap
  // are changed: the result nears 1 just before it and is -1 at it, so a saw passes through 0
  // there instead of jumping.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0f;
  }
  if (t > 1.0f - dt) {
    t = (t - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}

// Using floor keeps negative phases in range too: -0.25 becomes 0.75.
float frac(float x) { return x - std::floor(x); }

}  // namespace

float oscSaw(float phase, float dt) {
  float t = frac(phase);
  return 2.0f * t - 1.0f - polyBlep(t, dt);
}

float oscSquare(float phase, float dt, float width) {
  float t = frac(phase);
  float v = t < width ? 1.0f : -1.0f;
  // The wave jumps up at phase 0 and down at width, so one correction is added and a second,
  // shifted to start at width, is subtracted.
  v += polyBlep(t, dt);
  v -= polyBlep(frac(t + 1.0f - width), dt);
  return v;
}

// There is no jump to correct, hence no dt. The wave is 1 at phase 0 and -1 at half a cycle.
float oscTriangle(float phase) {
  float t = frac(phase);
  return 4.0f * std::fabs(t - 0.5f) - 1.0f;
}

float oscSine(float phase) { return std::sin(kTau * frac(phase)); }

float Adsr::at(float t, float held) const {
  auto sustained = [&](float u) {
    // The strict comparisons skip a stage of zero length, so its division by zero is not reached.
    if (u < attack) return u / attack;
    if (u < attack + decay) return 1.0f - (1.0f - sustain) * (u - attack) / decay;
    return sustain;
  };
  if (t < 0) return 0;
  if (t < held) return sustained(t);
  float r = t - held;
  if (r >= release) return 0;
  // Release starts from the level reached at held, not from sustain: with attack 0.1 and held 0.05
  // it falls from 0.5, so a short note ends without a jump.
  return sustained(held) * (1.0f - r / release);
}

// Changes only the coefficients and leaves the running state alone, so it can be called for each
// sample to sweep the cutoff. The limits hold f_ to about 0.96 and damp_ to 2, which bounds the
// feedback in step.
void Svf::set(float cutoffHz, float q) {
  f_ = 2.0f * std::sin(kPi * std::min(cutoffHz, kSampleRate * 0.16f) / float(kSampleRate));
  damp_ = 1.0f / std::max(q, 0.5f);
}

float Svf::step(float in) {
  // The order matters: low takes the previous band, high takes the new low, and band takes the new
  // high. All three remain readable afterwards, so a caller can ignore the returned low-pass and
  // use band.
  low += f_ * band;
  high = in - low - damp_ * band;
  band += f_ * high;
  return low;
}

void OnePole::set(float cutoffHz) { a_ = 1.0f - std::exp(-kTau * cutoffHz / float(kSampleRate)); }

// Four combs run side by side on the dry signal, then two short delay stages run in series on
// their sum. The channel keeps its length, so any tail beyond its end is cut off.
void reverb(Channel& ch, float mix, float roomSeconds, float damping) {
  static const float combTimes[4] = {0.0297f, 0.0371f, 0.0411f, 0.0437f};
  static const float allTimes[2] = {0.0050f, 0.0017f};
  const int n = ch.size();
  std::vector<float> wet(size_t(n), 0.0f);
  // Unequal delays keep the echoes from piling up at the same moments. For a room time of 1 second
  // the first comb's feedback is about 0.81 per pass.
  for (float ct : combTimes) {
    int len = std::max(1, int(ct * kSampleRate));
    // Feedback chosen so the comb decays by 60 dB over the room time.
    float g = std::pow(0.001f, ct / roomSeconds);
    std::vector<float> buf(size_t(len), 0.0f);
    float lp = 0;
    for (int i = 0, k = 0; i < n; ++i, k = (k + 1) % len) {
      float out = buf[size_t(k)];
      // A low-pass inside the loop: the nearer damping is to 1, the faster high frequencies die
      // away, while 0 leaves the feedback unfiltered.
      lp = out * (1.0f - damping) + lp * damping;
      buf[size_t(k)] = ch.s[size_t(i)] + lp * g;
      wet[size_t(i)] += out * 0.25f;
    }
  }
  for (float at : allTimes) {
    int len = std::max(1, int(at * kSampleRate));
    std::vector<float> buf(size_t(len), 0.0f);
    for (int i = 0, k = 0; i < n; ++i, k = (k + 1) % len) {
      float b = buf[size_t(k)];
      float in = wet[size_t(i)];
      // An impulse of 1 comes out as -0.5 at once, then as 1, 0.5, 0.25 and so on, one delay
      // apart, which thickens the comb echoes.
      float out = -in * 0.5f + b;
      buf[size_t(k)] = in + b * 0.5f;
      wet[size_t(i)] = out;
    }
  }
  for (int i = 0; i < n; ++i) ch.s[size_t(i)] = ch.s[size_t(i)] * (1.0f - mix) + wet[size_t(i)] * mix;
}

void echo(Channel& ch, float delaySeconds, float feedback, float mix) {
  int d = std::max(1, int(delaySeconds * kSampleRate));
  std::vector<float> line(size_t(d), 0.0f);
  for (int i = 0, k = 0; i < ch.size(); ++i, k = (k + 1) % d) {
    float delayed = line[size_t(k)];
    // Stored before the channel sample is changed, so mix does not enter the loop. With feedback
    // 0.5 and mix 0.4 the repeats are 0.4, 0.2 and 0.1; feedback must stay below 1 for them to
    // fade.
    line[size_t(k)] = ch.s[size_t(i)] + delayed * feedback;
    ch.s[size_t(i)] += delayed * mix;
  }
}

// One gain serves all the channels, which preserves the balance between left and right. A loudest
// sample of 1.5 and a peak of 0.6 give 0.4. The tiny starting value avoids dividing by zero, and
// silence stays silent.
void normalise(std::vector<Channel*> chans, float peak) {
  float m = 1e-9f;
  for (Channel* c : chans)
    for (float v : c->s) m = std::max(m, std::fabs(v));
  float k = peak / m;
  for (Channel* c : chans)
    for (float& v : c->s) v *= k;
}

void fadeEdges(Channel& ch, float inSeconds, float outSeconds) {
  int n = ch.size();
  int a = std::min(n, secondsToFrames(inSeconds)), b = std::min(n, secondsToFrames(outSeconds));
  // A fade of no length skips its loop and so its division. Where the two fades overlap, both
  // gains apply.
  for (int i = 0; i < a; ++i) ch.s[size_t(i)] *= float(i) / float(a);
  for (int i = 0; i < b; ++i) ch.s[size_t(n - 1 - i)] *= float(i) / float(b);
}

namespace {

// Holds the encoder's structures and the file. The flags record which were set up, so a throw part
// way clears only those, with the block and analysis state going before the vorbis_info they refer
// to.
struct VorbisState {
  ogg_stream_state os{};
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  bool info = false, stream = false, dsp = false, block = false;
  FILE* file = nullptr;
  ~VorbisState() {
    if (block) vorbis_block_clear(&vb);
    if (dsp) vorbis_dsp_clear(&vd);
    if (stream) ogg_stream_clear(&os);
    vorbis_comment_clear(&vc);
    if (info) vorbis_info_clear(&vi);
    if (file) std::fclose(file);
  }
  void writePage(const ogg_page& og, const std::string& path) {
    if (std::fwrite(og.header, 1, size_t(og.header_len), file) != size_t(og.header_len) ||
        std::fwrite(og.body, 1, size_t(og.body_len), file) != size_t(og.body_len))
      throw GenError("error while writing " + path);
  }
  // Moves finished blocks through the encoder into packets and then pages. A page comes out only
  // once enough data has gathered, so the rest waits for the final flush. Each page is written at
  // once because it points into the stream's own memory.
  void drainPackets(const std::string& path) {
    ogg_packet op;
    ogg_page og;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) writePage(og, path);
      }
    }
  }
};

}  // namespace

void writeOgg(const std::string& path, const std::vector<const Channel*>& channels, float quality) {
  const int nch = int(channels.size());
  if (nch < 1 || nch > 2) throw GenError("writeOgg: 1 or 2 channels expected");
  // The first channel sets the length, so a second one must be at least as long.
  const int frames = channels[0]->size();
  VorbisState st;
  st.file = std::fopen(path.c_str(), "wb");
  if (!st.file) throw GenError("cannot open " + path + " for writing");
  vorbis_info_init(&st.vi);
  st.info = true;
  if (vorbis_encode_init_vbr(&st.vi, nch, kSampleRate, quality) != 0)
    throw GenError("vorbis encoder refused its settings for " + path);
  vorbis_comment_init(&st.vc);
  if (vorbis_analysis_init(&st.vd, &st.vi) != 0) throw GenError("vorbis analysis init failed");
  st.dsp = true;
  vorbis_block_init(&st.vd, &st.vb);
  st.block = true;
  ogg_stream_init(&st.os, 0x51554C52);  // fixed serial: the same input gives the same bytes
  st.stream = true;

  // Decoders need these three packets, in this order, before any audio. Flushing afterwards ends
  // their page, so audio starts on a fresh one.
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&st.vd, &st.vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&st.os, &header);
  ogg_stream_packetin(&st.os, &comments);
  ogg_stream_packetin(&st.os, &codebooks);
  ogg_page og;
  while (ogg_stream_flush(&st.os, &og)) st.writePage(og, path);

  const int chunk = 4096;
  // 10000 frames go in as 4096, 4096 and 1808, with packets drained after each chunk so the
  // encoder's buffer stays small.
  for (int start = 0; start < frames; start += chunk) {
    int n = std::min(chunk, frames - start);
    float** buf = vorbis_analysis_buffer(&st.vd, n);
    for (int c = 0; c < nch; ++c)
      for (int i = 0; i < n; ++i) buf[c][i] = std::clamp(channels[size_t(c)]->s[size_t(start + i)], -1.0f, 1.0f);
    vorbis_analysis_wrote(&st.vd, n);
    st.drainPackets(path);
  }
  // Writing zero frames marks the end of the stream; the encoder then releases its last blocks,
  // which need one more drain and a flush.
  vorbis_analysis_wrote(&st.vd, 0);
  st.drainPackets(path);
  while (ogg_stream_flush(&st.os, &og)) st.writePage(og, path);
  if (std::fflush(st.file) != 0) throw GenError("error while writing " + path);
}

void writeNormalised(const std::string& path, std::vector<Channel*> channels, float peak) {
  // Quality 0.4 is libvorbis's q4, about 128 kbit/s in stereo.
  normalise(channels, peak);
  // The iterator pair builds a new vector of const pointers. The samples themselves were scaled in
  // place, so the caller's channels stay changed.
  writeOgg(path, {channels.begin(), channels.end()}, 0.4f);
}

}  // namespace assetgen
