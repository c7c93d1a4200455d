// Audio output.
//
// One Context per process at a sample rate (48000). Decoders turn Ogg Vorbis or WAV bytes into a
// seekable stream of 16-bit signed little-endian stereo at the context's rate (mono doubled,
// other rates resampled with libsoxr). A Player plays a stream; a mixer thread mixes every
// playing player into ALSA's "default" device, pacing itself to real time. Without a device the
// context logs one line and mixes into a silent sink driven by the clock, so players still
// advance and end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace quelar::platform::audio {

enum class Whence { Start, Current };

// A seekable stream of decoded sound: 4 bytes per stereo sample frame.
class Stream {
 public:
  virtual ~Stream() = default;
  // Fills up to n bytes; answers the count (0 at the end) or an error.
  virtual Result<size_t> Read(uint8_t* buf, size_t n) = 0;
  // Moves to a byte offset; answers the new offset from the start.
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  // Total decoded size in bytes.
  virtual int64_t Length() const = 0;
};

// The bytes must stay alive as long as the stream (it decodes from them while playing).
Result<std::unique_ptr<Stream>> DecodeVorbis(int sampleRate, std::span<const uint8_t> bytes);
Result<std::unique_ptr<Stream>> DecodeWAV(int sampleRate, std::span<const uint8_t> bytes);

// A stream over bytes held in memory.
std::unique_ptr<Stream> NewBytesStream(std::vector<uint8_t> bytes);

// Plays src endlessly: the loop starts at byte 0 and is loopLength bytes long (a whole number of
// sample frames). Its Length is effectively unbounded.
std::unique_ptr<Stream> NewInfiniteLoop(std::unique_ptr<Stream> src, int64_t loopLength);

class PlayerImpl;

class Player {
 public:
  explicit Player(std::shared_ptr<PlayerImpl> impl) : impl_(std::move(impl)) {}
  void Play();               // no effect while playing
  void Pause();              // keeps the position
  Error Rewind();            // back to the start; playing on if it was playing
  void SetVolume(double v);  // linear factor
  double Volume() const;
  bool IsPlaying() const;  // false after Pause and once a non-looping stream has ended
  // Bytes of the stream consumed so far (tests).
  int64_t Position() const;

 private:
  std::shared_ptr<PlayerImpl> impl_;
};

class Context {
 public:
  // Creates the process's one context; a second call fails.
  static Result<Context*> New(int sampleRate);
  int SampleRate() const { return sampleRate_; }
  Result<std::shared_ptr<Player>> NewPlayer(std::unique_ptr<Stream> src);
  // True once the mixer writes to a real ALSA device; false on the silent sink.
  bool HasDevice() const;
  // A gain on everything heard, applied after mixing (0 silences the output, 1 leaves it as
  // mixed). The players go on advancing whatever it is.
  void SetMasterVolume(double v);
  double MasterVolume() const;

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  explicit Context(int sampleRate) : sampleRate_(sampleRate) {}
  struct Mixer;
  int sampleRate_;
  Mixer* mixer_ = nullptr;  // lives as long as the process
};

// What the mixer does to each mixed sample (in 16-bit units) before it goes out: below the knee
// nothing, so a mix that never gets loud comes out exactly as mixed; above it, a smooth curve
// that approaches the ceiling and never reaches it, so rapid fire over the music bends its peaks
// instead of clipping them at full scale.
constexpr float kLimitKnee = 24576;     // 3/4 of full scale
constexpr float kLimitCeiling = 32000;  // a little under full scale
float SoftLimit(float x);

// The mixer's arithmetic between frames and nanoseconds, rounded down: the whole seconds apart
// from the rest, so that neither a count of frames times 10^9 nor a span times the rate overflows
// however long the game runs (in one product, 64 bits last about 53 hours at 48 kHz).
int64_t FramesToNanos(int64_t frames, int rate);
int64_t NanosToFrames(int64_t ns, int rate);

}  // namespace quelar::platform::audio
