// Streams that need no decoder: bytes held in memory, and an endless loop over another stream.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/audio.h"

namespace quelar::platform::audio {
namespace {

Result<int64_t> Resolve(int64_t offset, Whence whence, int64_t current) {
  int64_t target = whence == Whence::Start ? offset : current + offset;
  if (target < 0) return Error("audio: seek to a negative offset");
  return target;
}

class BytesStream final : public Stream {
 public:
  explicit BytesStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (pos_ >= static_cast<int64_t>(bytes_.size())) return size_t{0};
    size_t count = std::min(n, bytes_.size() - static_cast<size_t>(pos_));
    std::memcpy(buf, bytes_.data() + pos_, count);
    pos_ += static_cast<int64_t>(count);
    return count;
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    auto target = Resolve(offset, whence, pos_);
    if (target.err) return target.err;
    pos_ = target.value;
    return pos_;
  }

  int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

class InfiniteLoop final : public Stream {
 public:
  InfiniteLoop(std::unique_ptr<Stream> src, int64_t loopLength)
      : src_(std::move(src)), loop_(std::max<int64_t>(loopLength, 0)) {}

  Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (loop_ == 0) return size_t{0};
    size_t done = 0;
    // A source that ends before the loop length would otherwise spin: one wrap without data
    // in a row means there is nothing to play.
    bool wrappedEmpty = false;
    while (done < n) {
      int64_t left = loop_ - inLoop_;
      if (left <= 0) {
        if (auto r = src_->Seek(0, Whence::Start); r.err) return r.err;
        inLoop_ = 0;
        if (wrappedEmpty) break;
        wrappedEmpty = true;
        continue;
      }
      size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n - done)));
      auto r = src_->Read(buf + done, want);
      if (r.err) return r.err;
      if (r.value == 0) {
        inLoop_ = loop_;  // the source is shorter than the loop: start over
        continue;
      }
      wrappedEmpty = false;
      done += r.value;
      inLoop_ += static_cast<int64_t>(r.value);
      pos_ += static_cast<int64_t>(r.value);
    }
    return done;
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    auto target = Resolve(offset, whence, pos_);
    if (target.err) return target.err;
    int64_t inLoop = loop_ == 0 ? 0 : target.value % loop_;
    if (auto r = src_->Seek(inLoop, Whence::Start); r.err) return r.err;
    pos_ = target.value;
    inLoop_ = inLoop;
    return pos_;
  }

  int64_t Length() const override { return std::numeric_limits<int64_t>::max(); }

 private:
  std::unique_ptr<Stream> src_;
  int64_t loop_;
  int64_t pos_ = 0;     // from the start of the endless stream
  int64_t inLoop_ = 0;  // within the current round
};

}  // namespace

std::unique_ptr<Stream> NewBytesStream(std::vector<uint8_t> bytes) {
  return std::make_unique<BytesStream>(std::move(bytes));
}

std::unique_ptr<Stream> NewInfiniteLoop(std::unique_ptr<Stream> src, int64_t loopLength) {
  return std::make_unique<InfiniteLoop>(std::move(src), loopLength);
}

}  // namespace quelar::platform::audio
