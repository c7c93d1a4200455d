// The audio context, its players and the mixer thread that feeds ALSA.
#include "platform/audio.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/log.h"

namespace quelar::platform::audio {

class PlayerImpl {
 public:
  explicit PlayerImpl(std::unique_ptr<Stream> src) : src_(std::move(src)) {}

  // Called by the mixer: adds this player's next `frames` frames into acc (interleaved stereo).
  void MixInto(float* acc, size_t frames, std::vector<uint8_t>& scratch) {
    std::lock_guard lock(mu_);
    if (!playing_) return;
    size_t want = frames * 4;
    scratch.resize(want);
    size_t got = 0;
    while (got < want) {
      auto r = src_->Read(scratch.data() + got, want - got);
      if (r.err) {
        LogLine("audio: " + r.err.Message());
        playing_ = false;
        break;
      }
      if (r.value == 0) {
        playing_ = false;  // a stream that ends stops its player
        break;
      }
      got += r.value;
    }
    pos_ += static_cast<int64_t>(got);
    auto vol = static_cast<float>(volume_);
    for (size_t i = 0; i + 1 < got; i += 2) {
      auto s = static_cast<int16_t>(static_cast<uint16_t>(scratch[i] | (scratch[i + 1] << 8)));
      acc[i / 2] += static_cast<float>(s) * vol;
    }
  }

  std::mutex mu_;
  std::unique_ptr<Stream> src_;
  bool playing_ = false;
  double volume_ = 1.0;
  int64_t pos_ = 0;
};

void Player::Play() {
  std::lock_guard lock(impl_->mu_);
  impl_->playing_ = true;
}

void Player::Pause() {
  std::lock_guard lock(impl_->mu_);
  impl_->playing_ = false;
}

Error Player::Rewind() {
  std::lock_guard lock(impl_->mu_);
  auto r = impl_->src_->Seek(0, Whence::Start);
  if (r.err) return r.err;
  impl_->pos_ = 0;
  return {};
}

void Player::SetVolume(double v) {
  std::lock_guard lock(impl_->mu_);
  impl_->volume_ = v;
}

double Player::Volume() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->volume_;
}

bool Player::IsPlaying() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->playing_;
}

int64_t Player::Position() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->pos_;
}

// ---- the mixer -----------------------------------------------------------------------------------

float SoftLimit(float x) {
  const float a = std::fabs(x);
  if (a <= kLimitKnee) return x;
  const float room = kLimitCeiling - kLimitKnee;
  // tanh leaves the knee with slope 1, so the curve has no corner there, and never reaches 1.
  const float y = kLimitKnee + room * std::tanh((a - kLimitKnee) / room);
  return x < 0 ? -y : y;
}

int64_t FramesToNanos(int64_t frames, int rate) {
  return frames / rate * 1000000000 + frames % rate * 1000000000 / rate;
}

int64_t NanosToFrames(int64_t ns, int rate) { return ns / 1000000000 * rate + ns % 1000000000 * rate / 1000000000; }

namespace {

int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntil(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// ALSA reports its own failures on standard error; the context says what matters in one line.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// What the module keeps for the process: its one context, which lives until exit (held here so
// that it stays reachable for as long as it lives), and how to stop that context's mixer at exit.
struct AudioModule {
  std::atomic<bool> contextCreated{false};
  Context* context = nullptr;
  std::function<void()> stopMixer;
};
AudioModule audioModule;

}  // namespace

struct Context::Mixer {
  static constexpr int64_t kPeriodFrames = 480;   // 10 ms at 48 kHz
  static constexpr int64_t kBufferFrames = 2880;  // 60 ms
  static constexpr int64_t kLeadFrames = 3 * kPeriodFrames;

  int rate = 0;
  snd_pcm_t* pcm = nullptr;  // null: the silent sink
  std::atomic<bool> hasDevice{false};
  std::atomic<double> master{1.0};
  std::atomic<bool> stop{false};
  std::mutex mu;  // guards players
  std::vector<std::shared_ptr<PlayerImpl>> players;
  std::thread thread;

  Error OpenDevice() {
    snd_lib_error_set_handler(QuietAlsa);
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
      pcm = nullptr;
      return Error(snd_strerror(rc));
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = kPeriodFrames, buffer = kBufferFrames;
    unsigned r = static_cast<unsigned>(rate);
    if ((rc = snd_pcm_hw_params_any(pcm, hw)) < 0 || (rc = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
        (rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (rc = snd_pcm_hw_params_set_channels(pcm, hw, 2)) < 0 || (rc = snd_pcm_hw_params_set_rate(pcm, hw, r, 0)) < 0 ||
        (rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
        (rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 || (rc = snd_pcm_hw_params(pcm, hw)) < 0) {
      return Fail(rc);
    }
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((rc = snd_pcm_sw_params_current(pcm, sw)) < 0 ||
        (rc = snd_pcm_sw_params_set_start_threshold(pcm, sw, std::min(buffer, 2 * period))) < 0 ||
        (rc = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0 || (rc = snd_pcm_sw_params(pcm, sw)) < 0) {
      return Fail(rc);
    }
    // Opened without blocking so that a busy device fails at once; writes from the mixer
    // thread may wait for room.
    if ((rc = snd_pcm_nonblock(pcm, 0)) < 0) return Fail(rc);
    hasDevice = true;
    return {};
  }

  Error Fail(int rc) {
    snd_pcm_close(pcm);
    pcm = nullptr;
    return Error(snd_strerror(rc));
  }

  // Writes one period; on a device that cannot be recovered falls back to the silent sink.
  void Write(const int16_t* frames, int64_t count) {
    while (pcm && count > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, frames, static_cast<snd_pcm_uframes_t>(count));
      if (n < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
          LogLine(std::string("audio: ALSA device lost (") + snd_strerror(static_cast<int>(n)) +
                  "); playing on a silent sink");
          snd_pcm_close(pcm);
          pcm = nullptr;
          hasDevice = false;
        }
        continue;
      }
      frames += n * 2;
      count -= n;
    }
  }

  void Run() {
    std::vector<float> acc(kPeriodFrames * 2);
    std::vector<int16_t> out(kPeriodFrames * 2);
    std::vector<uint8_t> scratch;
    std::vector<std::shared_ptr<PlayerImpl>> snapshot;
    // The null and file plugins take data as fast as it comes, so the mixer keeps to real time
    // itself: at most kLeadFrames ahead of the monotonic clock, or of what the device reports
    // still queued when it really plays.
    int64_t anchor = MonotonicNanos();
    int64_t written = 0;
    while (!stop.load()) {
      {
        std::lock_guard lock(mu);
        // A player nobody else holds can never be heard again.
        std::erase_if(players, [](const auto& p) { return p.use_count() == 1; });
        snapshot = players;
      }
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (auto& p : snapshot) p->MixInto(acc.data(), kPeriodFrames, scratch);
      snapshot.clear();
      auto gain = static_cast<float>(master.load());
      for (size_t i = 0; i < acc.size(); i++) {
        out[i] = static_cast<int16_t>(std::nearbyint(SoftLimit(acc[i] * gain)));
      }
      Write(out.data(), kPeriodFrames);
      written += kPeriodFrames;

      int64_t now = MonotonicNanos();
      int64_t ahead = written - NanosToFrames(now - anchor, rate);
      snd_pcm_sframes_t delay = 0;
      if (pcm && snd_pcm_delay(pcm, &delay) == 0 && delay > 0) {
        ahead = delay;
        anchor = now - FramesToNanos(written - delay, rate);
      }
      if (ahead < -kBufferFrames) {
        // Far behind (the machine stalled): start afresh rather than rush to catch up.
        anchor = now - FramesToNanos(written, rate);
        ahead = 0;
      }
      if (ahead > kLeadFrames) SleepUntil(now + FramesToNanos(ahead - kLeadFrames, rate));
    }
    if (pcm) {
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
      pcm = nullptr;
    }
  }
};

Result<Context*> Context::New(int sampleRate) {
  if (sampleRate < 8000 || sampleRate > 192000) return Error("audio: invalid sample rate");
  if (audioModule.contextCreated.exchange(true)) return Error("audio: a context already exists");
  auto* ctx = new Context(sampleRate);
  audioModule.context = ctx;
  ctx->mixer_ = new Mixer();
  ctx->mixer_->rate = sampleRate;
  if (Error err = ctx->mixer_->OpenDevice()) {
    LogLine("audio: cannot open ALSA device \"default\" (" + err.Message() + "); playing on a silent sink");
  }
  Mixer* running = ctx->mixer_;
  running->thread = std::thread([running] { running->Run(); });
  audioModule.stopMixer = [running] {
    running->stop = true;
    if (running->thread.joinable()) running->thread.join();
  };
  // Stops the mixer before the process tears down what players may still be reading.
  std::atexit([] { audioModule.stopMixer(); });
  return ctx;
}

Result<std::shared_ptr<Player>> Context::NewPlayer(std::unique_ptr<Stream> src) {
  if (!src) return Error("audio: no stream for the player");
  auto impl = std::make_shared<PlayerImpl>(std::move(src));
  {
    std::lock_guard lock(mixer_->mu);
    mixer_->players.push_back(impl);
  }
  return std::make_shared<Player>(impl);
}

bool Context::HasDevice() const { return mixer_->hasDevice.load(); }

void Context::SetMasterVolume(double v) { mixer_->master = v; }
double Context::MasterVolume() const { return mixer_->master.load(); }

}  // namespace quelar::platform::audio
