// Decoders: Ogg Vorbis through libvorbisfile and WAV through libsndfile, both reading from bytes
// in memory, turned into 16-bit little-endian stereo at the output rate (libsoxr resamples).
#include <sndfile.h>
#include <soxr.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/audio.h"

namespace quelar::platform::audio {
namespace {

constexpr int kBytesPerFrame = 4;

// Interleaved 16-bit frames at the source's own rate and channel count.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  virtual int Channels() const = 0;
  virtual int Rate() const = 0;
  virtual int64_t Frames() const = 0;
  // Fills up to `frames` frames; answers the count, 0 at the end.
  virtual Result<size_t> ReadFrames(int16_t* out, size_t frames) = 0;
  virtual Error SeekFrame(int64_t frame) = 0;
};

// A read cursor over the encoded bytes, shared by both libraries' callbacks.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  int64_t pos = 0;

  size_t Read(void* dst, size_t n) {
    int64_t left = static_cast<int64_t>(bytes.size()) - pos;
    size_t count = left <= 0 ? 0 : std::min(n, static_cast<size_t>(left));
    if (count) std::memcpy(dst, bytes.data() + pos, count);
    pos += static_cast<int64_t>(count);
    return count;
  }
  int Seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : static_cast<int64_t>(bytes.size());
    int64_t target = base + offset;
    if (target < 0) return -1;
    pos = target;
    return 0;
  }
};

// ---- Ogg Vorbis ----------------------------------------------------------------------------------

std::string VorbisMessage(int code) {
  switch (code) {
    case OV_EREAD:
      return "read error";
    case OV_EFAULT:
      return "internal fault";
    case OV_EIMPL:
      return "feature not implemented";
    case OV_EINVAL:
      return "invalid argument";
    case OV_ENOTVORBIS:
      return "not Vorbis data";
    case OV_EBADHEADER:
      return "invalid Vorbis bitstream header";
    case OV_EVERSION:
      return "Vorbis version mismatch";
    case OV_ENOTAUDIO:
      return "packet is not audio";
    case OV_EBADPACKET:
      return "invalid packet";
    case OV_EBADLINK:
      return "invalid stream section";
    case OV_ENOSEEK:
      return "stream is not seekable";
    case OV_HOLE:
      return "interruption in the data";
    default:
      return "error " + std::to_string(code);
  }
}

// libvorbisfile accepts a stream cut short and reports it as shorter; walking the Ogg pages
// tells a cut apart from a whole file (the last page carries the end-of-stream flag).
Error CheckOggPages(std::span<const uint8_t> b) {
  size_t off = 0;
  bool lastEnds = false;
  while (off < b.size()) {
    if (b.size() - off < 27 || std::memcmp(b.data() + off, "OggS", 4) != 0) {
      // Not a page boundary: leave the verdict on stray bytes to the decoder.
      if (b.size() - off >= 4 && std::memcmp(b.data() + off, "OggS", 4) != 0) return {};
      return Error("vorbis: truncated Ogg page at byte " + std::to_string(off));
    }
    uint8_t flags = b[off + 5];
    size_t segments = b[off + 26];
    if (b.size() - off < 27 + segments) {
      return Error("vorbis: truncated Ogg page at byte " + std::to_string(off));
    }
    size_t body = 0;
    for (size_t i = 0; i < segments; i++) body += b[off + 27 + i];
    size_t end = off + 27 + segments + body;
    if (end > b.size()) return Error("vorbis: truncated Ogg page at byte " + std::to_string(off));
    lastEnds = (flags & 0x04) != 0;
    off = end;
  }
  if (!lastEnds) return Error("vorbis: the Ogg stream ends without its last page");
  return {};
}

class VorbisSource final : public PcmSource {
 public:
  ~VorbisSource() override {
    if (open_) ov_clear(&vf_);
  }

  static Result<std::unique_ptr<VorbisSource>> Open(std::span<const uint8_t> bytes) {
    if (Error err = CheckOggPages(bytes)) return err;
    auto s = std::unique_ptr<VorbisSource>(new VorbisSource());
    s->file_.bytes = bytes;
    ov_callbacks cb{};
    cb.read_func = [](void* ptr, size_t size, size_t n, void* src) -> size_t {
      if (size == 0) return 0;
      return static_cast<MemoryFile*>(src)->Read(ptr, size * n) / size;
    };
    cb.seek_func = [](void* src, ogg_int64_t offset, int whence) -> int {
      return static_cast<MemoryFile*>(src)->Seek(offset, whence);
    };
    cb.close_func = nullptr;
    cb.tell_func = [](void* src) -> long { return static_cast<long>(static_cast<MemoryFile*>(src)->pos); };
    int rc = ov_open_callbacks(&s->file_, &s->vf_, nullptr, 0, cb);
    if (rc < 0) return Error("vorbis: " + VorbisMessage(rc));
    s->open_ = true;
    vorbis_info* info = ov_info(&s->vf_, -1);
    if (!info || info->channels < 1 || info->rate < 1) return Error("vorbis: no audio stream");
    s->channels_ = info->channels;
    s->rate_ = static_cast<int>(info->rate);
    // A chained file whose sections change their format cannot be played as one stream.
    for (int i = 0; i < ov_streams(&s->vf_); i++) {
      vorbis_info* li = ov_info(&s->vf_, i);
      if (!li || li->channels != s->channels_ || li->rate != info->rate) {
        return Error("vorbis: sections with different formats");
      }
    }
    s->frames_ = ov_pcm_total(&s->vf_, -1);
    if (s->frames_ < 0) return Error("vorbis: " + VorbisMessage(static_cast<int>(s->frames_)));
    return s;
  }

  int Channels() const override { return channels_; }
  int Rate() const override { return rate_; }
  int64_t Frames() const override { return frames_; }

  Result<size_t> ReadFrames(int16_t* out, size_t frames) override {
    size_t bytesWanted = frames * static_cast<size_t>(channels_) * 2;
    size_t got = 0;
    int holes = 0;
    while (got < bytesWanted) {
      int section = 0;
      long rc = ov_read(&vf_, reinterpret_cast<char*>(out) + got,
                        static_cast<int>(std::min<size_t>(bytesWanted - got, 1 << 16)), 0, 2, 1, &section);
      if (rc == OV_HOLE && ++holes < 8) continue;  // a gap in the data: go on after it
      if (rc < 0) return Error("vorbis: " + VorbisMessage(static_cast<int>(rc)));
      if (rc == 0) break;
      got += static_cast<size_t>(rc);
    }
    return got / (static_cast<size_t>(channels_) * 2);
  }

  Error SeekFrame(int64_t frame) override {
    int rc = frame == 0 ? ov_raw_seek(&vf_, 0) : ov_pcm_seek(&vf_, frame);
    if (rc != 0) return Error("vorbis: seek: " + VorbisMessage(rc));
    return {};
  }

 private:
  VorbisSource() = default;
  MemoryFile file_;
  OggVorbis_File vf_{};
  bool open_ = false;
  int channels_ = 0, rate_ = 0;
  int64_t frames_ = 0;
};

// ---- WAV -----------------------------------------------------------------------------------------

class WavSource final : public PcmSource {
 public:
  ~WavSource() override {
    if (sf_) sf_close(sf_);
  }

  static Result<std::unique_ptr<WavSource>> Open(std::span<const uint8_t> bytes) {
    auto s = std::unique_ptr<WavSource>(new WavSource());
    s->file_.bytes = bytes;
    s->io_.get_filelen = [](void* u) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->bytes.size());
    };
    s->io_.seek = [](sf_count_t offset, int whence, void* u) -> sf_count_t {
      auto* f = static_cast<MemoryFile*>(u);
      if (f->Seek(offset, whence) != 0) return -1;
      return f->pos;
    };
    s->io_.read = [](void* ptr, sf_count_t n, void* u) -> sf_count_t {
      return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->Read(ptr, static_cast<size_t>(n)));
    };
    s->io_.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    s->io_.tell = [](void* u) -> sf_count_t { return static_cast<MemoryFile*>(u)->pos; };
    SF_INFO info{};
    s->sf_ = sf_open_virtual(&s->io_, SFM_READ, &info, &s->file_);
    if (!s->sf_) return Error(std::string("wav: ") + sf_strerror(nullptr));
    int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return Error("wav: not a WAV file");
    if (info.channels < 1 || info.samplerate < 1) return Error("wav: no audio data");
    // libsndfile plays a cut file up to where its bytes stop and only notes the cut in its log.
    char log[4096] = {};
    sf_command(s->sf_, SFC_GET_LOG_INFO, log, sizeof log);
    if (std::strstr(log, "should be") || std::strstr(log, "too big") || std::strstr(log, "truncated")) {
      return Error("wav: data chunk is truncated");
    }
    s->channels_ = info.channels;
    s->rate_ = info.samplerate;
    s->frames_ = info.frames;
    return s;
  }

  int Channels() const override { return channels_; }
  int Rate() const override { return rate_; }
  int64_t Frames() const override { return frames_; }

  Result<size_t> ReadFrames(int16_t* out, size_t frames) override {
    sf_count_t got = sf_readf_short(sf_, out, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(sf_) != SF_ERR_NO_ERROR)) {
      return Error(std::string("wav: ") + sf_strerror(sf_));
    }
    return static_cast<size_t>(got);
  }

  Error SeekFrame(int64_t frame) override {
    if (sf_seek(sf_, frame, SEEK_SET) < 0) return Error(std::string("wav: seek: ") + sf_strerror(sf_));
    return {};
  }

 private:
  WavSource() = default;
  MemoryFile file_;
  SF_VIRTUAL_IO io_{};
  SNDFILE* sf_ = nullptr;
  int channels_ = 0, rate_ = 0;
  int64_t frames_ = 0;
};

// ---- conversion to the output format ---------------------------------------------------------------

int16_t ToInt16(float v) {
  float r = std::nearbyint(v);
  return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

void PutFrame(std::vector<uint8_t>& out, int16_t l, int16_t r) {
  auto ul = static_cast<uint16_t>(l), ur = static_cast<uint16_t>(r);
  uint8_t b[4] = {static_cast<uint8_t>(ul), static_cast<uint8_t>(ul >> 8), static_cast<uint8_t>(ur),
                  static_cast<uint8_t>(ur >> 8)};
  out.insert(out.end(), b, b + 4);
}

// Turns a source into 16-bit stereo at the output rate. The length is fixed up front from the
// source's frame count, and Read delivers exactly that many bytes: the resampler's tail is cut
// or padded with silence to match, so a player's end and a loop's length agree with Length.
class ConvertStream final : public Stream {
 public:
  static constexpr size_t kChunkFrames = 1024;

  ConvertStream(std::unique_ptr<PcmSource> src, int outRate)
      : src_(std::move(src)),
        inRate_(src_->Rate()),
        outRate_(outRate),
        channels_(src_->Channels()),
        pcm_(kChunkFrames * static_cast<size_t>(channels_)),
        resampled_(inRate_ == outRate_ ? 0 : kChunkFrames * 2 * static_cast<size_t>(channels_)) {
    int g = std::gcd(inRate_, outRate_);
    inStep_ = inRate_ / g;
    outStep_ = outRate_ / g;
    // Rounded to the nearest output frame, the count libsoxr gives once flushed.
    totalFrames_ = (src_->Frames() * outRate_ + inRate_ / 2) / inRate_;
    if (inRate_ == outRate_) totalFrames_ = src_->Frames();
  }

  ~ConvertStream() override {
    if (soxr_) soxr_delete(soxr_);
  }

  Error Init() {
    if (inRate_ == outRate_) return {};
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(inRate_, outRate_, static_cast<unsigned>(channels_), &err, &io, &q, nullptr);
    if (err) return Error(std::string("resampler: ") + err);
    return {};
  }

  Result<size_t> Read(uint8_t* buf, size_t n) override {
    int64_t left = totalFrames_ * kBytesPerFrame - pos_;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), std::max<int64_t>(left, 0)));
    size_t done = 0;
    while (done < n) {
      if (pendingOff_ == pending_.size()) {
        pending_.clear();
        pendingOff_ = 0;
        if (Error err = Produce()) return err;
        if (pending_.empty()) {
          // The decoder ran dry before the promised length: the rest is silence.
          pending_.assign(std::min<size_t>(n - done, kChunkFrames * kBytesPerFrame), 0);
        }
      }
      size_t count = std::min(n - done, pending_.size() - pendingOff_);
      std::memcpy(buf + done, pending_.data() + pendingOff_, count);
      pendingOff_ += count;
      done += count;
    }
    pos_ += static_cast<int64_t>(done);
    return done;
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    int64_t target = whence == Whence::Start ? offset : pos_ + offset;
    if (target < 0) return Error("audio: seek to a negative offset");
    int64_t frame = std::min(target / kBytesPerFrame, totalFrames_);
    pending_.clear();
    pendingOff_ = 0;
    inBuf_.clear();
    inOff_ = 0;
    srcEnded_ = false;
    skip_ = 0;
    if (!soxr_) {
      if (Error err = src_->SeekFrame(std::min(frame, src_->Frames()))) return err;
    } else {
      // Source frames at multiples of inStep_ line up exactly with output frames at multiples
      // of outStep_. Start a few such blocks early so the filter has settled by the target,
      // and drop what comes before it.
      constexpr int64_t kWarmupBlocks = 20;
      int64_t block = std::max<int64_t>(frame / outStep_ - kWarmupBlocks, 0);
      int64_t srcFrame = std::min(block * inStep_, src_->Frames());
      if (Error err = src_->SeekFrame(srcFrame)) return err;
      soxr_clear(soxr_);
      skip_ = frame - block * outStep_;
    }
    pos_ = frame * kBytesPerFrame;
    return pos_;
  }

  int64_t Length() const override { return totalFrames_ * kBytesPerFrame; }

 private:
  // Appends the next stretch of output frames to pending_ (none at the very end).
  Error Produce() {
    while (pending_.empty()) {
      if (!soxr_) {
        auto r = src_->ReadFrames(pcm_.data(), kChunkFrames);
        if (r.err) return r.err;
        if (r.value == 0) return {};
        for (size_t i = 0; i < r.value; i++) {
          const int16_t* f = &pcm_[i * static_cast<size_t>(channels_)];
          PutFrame(pending_, f[0], channels_ > 1 ? f[1] : f[0]);
        }
        continue;
      }
      if (inOff_ == inBuf_.size() && !srcEnded_) {
        inBuf_.clear();
        inOff_ = 0;
        auto r = src_->ReadFrames(pcm_.data(), kChunkFrames);
        if (r.err) return r.err;
        if (r.value == 0) srcEnded_ = true;
        inBuf_.resize(r.value * static_cast<size_t>(channels_));
        for (size_t i = 0; i < inBuf_.size(); i++) inBuf_[i] = pcm_[i] / 32768.0f;
      }
      float* out = resampled_.data();
      size_t outFrames = resampled_.size() / static_cast<size_t>(channels_);
      size_t idone = 0, odone = 0;
      size_t inFrames = (inBuf_.size() - inOff_) / static_cast<size_t>(channels_);
      soxr_error_t err;
      if (inFrames > 0) {
        err = soxr_process(soxr_, inBuf_.data() + inOff_, inFrames, &idone, out, outFrames, &odone);
      } else if (srcEnded_) {
        err = soxr_process(soxr_, nullptr, 0, nullptr, out, outFrames, &odone);
      } else {
        continue;
      }
      if (err) return Error(std::string("resampler: ") + err);
      inOff_ += idone * static_cast<size_t>(channels_);
      for (size_t i = 0; i < odone; i++) {
        if (skip_ > 0) {
          skip_--;
          continue;
        }
        const float* f = &out[i * static_cast<size_t>(channels_)];
        int16_t l = ToInt16(f[0] * 32768.0f);
        PutFrame(pending_, l, channels_ > 1 ? ToInt16(f[1] * 32768.0f) : l);
      }
      if (srcEnded_ && inFrames == 0 && odone == 0) return {};  // flushed
    }
    return {};
  }

  std::unique_ptr<PcmSource> src_;
  int inRate_, outRate_, channels_;
  int64_t inStep_ = 1, outStep_ = 1;
  int64_t totalFrames_ = 0;
  soxr_t soxr_ = nullptr;
  int64_t pos_ = 0;  // bytes delivered from the start
  // Scratch for one chunk from the decoder and one from the resampler, sized once: Produce runs
  // on the mixer thread for every period of a playing sound.
  std::vector<int16_t> pcm_;
  std::vector<float> resampled_;
  std::vector<uint8_t> pending_;
  size_t pendingOff_ = 0;
  std::vector<float> inBuf_;
  size_t inOff_ = 0;
  bool srcEnded_ = false;
  int64_t skip_ = 0;  // output frames still to drop after a seek
};

Result<std::unique_ptr<Stream>> Convert(Result<std::unique_ptr<PcmSource>> src, int sampleRate) {
  if (src.err) return src.err;
  if (sampleRate < 1) return Error("audio: invalid sample rate");
  auto s = std::make_unique<ConvertStream>(std::move(src.value), sampleRate);
  if (Error err = s->Init()) return err;
  return std::unique_ptr<Stream>(std::move(s));
}

template <typename T>
Result<std::unique_ptr<PcmSource>> Upcast(Result<std::unique_ptr<T>> r) {
  if (r.err) return r.err;
  return std::unique_ptr<PcmSource>(std::move(r.value));
}

}  // namespace

Result<std::unique_ptr<Stream>> DecodeVorbis(int sampleRate, std::span<const uint8_t> bytes) {
  return Convert(Upcast(VorbisSource::Open(bytes)), sampleRate);
}

Result<std::unique_ptr<Stream>> DecodeWAV(int sampleRate, std::span<const uint8_t> bytes) {
  return Convert(Upcast(WavSource::Open(bytes)), sampleRate);
}

}  // namespace quelar::platform::audio
