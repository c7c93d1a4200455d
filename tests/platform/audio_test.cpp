// The audio layer on sounds made here: WAV bytes written in memory, Ogg Vorbis encoded with
// libvorbisenc, played through the real ALSA library (its file plugin, or no usable device).
#include "platform/audio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace quelar::platform::audio {
namespace {

// The output rate handed to both decoders and to each Context here. Output is 16-bit stereo, 4
// bytes a frame, so one second is 4 * 48000 = 192000 bytes; lengths, offsets and positions below
// are in those bytes.
constexpr int kRate = 48000;

// Interleaved samples of a sine per channel. With one channel freqR is ignored; amp must stay
// within 32767 or the cast to int16_t loses the value.
std::vector<int16_t> Tone(int rate, int channels, double seconds, double freqL, double freqR, double amp = 12000) {
  // Rounded to the nearest frame: 0.3001 s at 44100 Hz is 13234.41, so 13234 frames.
  size_t frames = static_cast<size_t>(std::lround(seconds * rate));
  std::vector<int16_t> s(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; i++) {
    double t = static_cast<double>(i) / rate;
    s[i * channels] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freqL * t)));
    if (channels == 2) s[i * 2 + 1] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freqR * t)));
  }
  return s;
}

// Appends the n low bytes of v, lowest first, as WAV fields are stored: Put(b, 48000, 4) adds 80
// BB 00 00. n may be at most 4, since a wider shift of a uint32_t is undefined.
void Put(std::vector<uint8_t>& b, uint32_t v, int n) {
  for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds the plain 44-byte header of 16-bit PCM and then the samples. The RIFF size leaves out its
// own 8 bytes, which makes it 36 plus the data.
std::vector<uint8_t> Wav(int rate, int channels, const std::vector<int16_t>& s) {
  std::vector<uint8_t> b;
  uint32_t data = static_cast<uint32_t>(s.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  Put(b, 36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(b, 16, 4);
  Put(b, 1, 2);
  Put(b, channels, 2);
  Put(b, rate, 4);
  Put(b, rate * channels * 2, 4);
  Put(b, channels * 2, 2);
  Put(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put(b, data, 4);
  for (int16_t v : s) Put(b, static_cast<uint16_t>(v), 2);
  return b;
}

// Encodes in memory in the order libvorbis asks for: set up the encoder, write the three header
// packets, feed the samples in blocks, and drain packets into pages after each block until the
// page marked as last has come out.
std::vector<uint8_t> Ogg(int rate, int channels, const std::vector<int16_t>& s) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, 0.5f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet h[3];
  vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  // The three header packets go in first and are flushed to pages before any audio packet is
  // added, because Vorbis audio has to start on a fresh page.
  for (auto& p : h) ogg_stream_packetin(&os, &p);
  ogg_page og;
  // og only points into storage owned by os, so a page is copied out before the next call on os
  // can overwrite it.
  auto emit = [&] {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  while (ogg_stream_flush(&os, &og)) emit();
  size_t frames = s.size() / channels, done = 0;
  bool eos = false;
  // The loop ends on the last page, not on the last sample: the encoder still holds audio back
  // when the input has run out.
  while (!eos) {
    size_t n = std::min<size_t>(1024, frames - done);
    // Writing 0 frames tells the encoder that the input is over. It then marks its final packet as
    // the end of the stream, and without that mark eos would stay false and the loop would not
    // end.
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      // libvorbis wants one float array per channel in the range -1 to 1, so the interleaved
      // samples are split and divided by 32768.
      for (size_t i = 0; i < n; i++)
        for (int c = 0; c < channels; c++) buf[c][i] = s[(done + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          emit();
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  // Torn down in reverse order of dependence: the block refers to the dsp state and the dsp state
  // to vi, so vi is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Reads to the end, which is a Read of 0 bytes. An error fails the test and returns what came
// before it. The default chunk is no multiple of 4 (4093 = 4 * 1023 + 1), so reads stop inside
// frames and the stream has to carry on from there.
std::vector<uint8_t> ReadAll(Stream& s, size_t chunk = 4093) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    auto r = s.Read(buf.data(), buf.size());
    EXPECT_FALSE(r.err) << r.err.Message();
    if (r.err || r.value == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(r.value));
  }
}

// One channel (0 left, 1 right) of 16-bit stereo bytes.
std::vector<int> Channel(const std::vector<uint8_t>& b, int ch) {
  std::vector<int> v;
  // The low byte comes first, and the cast brings the sign back: FF FF is 65535 and becomes -1.
  // The bound on i + 1 drops a sample cut in half at the end.
  for (size_t i = ch * 2; i + 1 < b.size(); i += 4) v.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
  return v;
}

// Frequency from rising zero crossings over the middle of the signal, away from its edges.
double Frequency(const std::vector<int>& v, int rate) {
  // Leaves out a tenth at each end. One second at 48000 Hz is measured from sample 4800 to 43200,
  // about 352 periods of 440 Hz.
  size_t from = v.size() / 10, to = v.size() - v.size() / 10;
  size_t first = 0, last = 0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; i++) {
    if (v[i - 1] < 0 && v[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      crossings++;
    }
  }
  // One crossing or none spans no period, and last - first would be 0 in the division below.
  if (crossings < 2) return 0;
  // n crossings enclose n - 1 periods, hence the minus one.
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

// Root mean square, which for a sine is its peak over the square root of 2: 12000 gives about
// 8485. v must not be empty, as 0 / 0 is not a number.
double Rms(const std::vector<int>& v) {
  double sum = 0;
  for (int x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

// One source format for DecodeTest. ogg picks the encoder and decoder pair, false meaning WAV;
// rate, channels and seconds describe the source, not the output.
struct DecodeCase {
  const char* name;
  bool ogg;
  int rate, channels;
  double seconds;
};

// GoogleTest finds this by argument lookup and prints the name in messages instead of the raw
// bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Carries the parameter only. The TEST_P cases run as Formats/DecodeTest, so the plain TESTs named
// DecodeTest below are a separate suite and do not use this class.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesStereoAtTheOutputRateWithTheExactLength) {
  const DecodeCase& c = GetParam();
  auto pcm = Tone(c.rate, c.channels, c.seconds, 440, 660);
  auto bytes = c.ogg ? Ogg(c.rate, c.channels, pcm) : Wav(c.rate, c.channels, pcm);
  auto s = c.ogg ? DecodeVorbis(kRate, bytes) : DecodeWAV(kRate, bytes);
  ASSERT_FALSE(s.err) << s.err.Message();

  int64_t srcFrames = static_cast<int64_t>(pcm.size()) / c.channels;
  // Rounded to the nearest output frame by adding half the divisor. The 13234 frames of the 0.3001
  // s case come to 14404.35 at 48000 Hz, so 14404 frames or 57616 bytes are expected.
  int64_t expectFrames = (srcFrames * kRate + c.rate / 2) / c.rate;
  EXPECT_EQ(s.value->Length(), expectFrames * 4);
  auto out = ReadAll(*s.value);
  EXPECT_EQ(static_cast<int64_t>(out.size()), s.value->Length());

  auto left = Channel(out, 0), right = Channel(out, 1);
  // The two tones differ, so swapped or mixed channels show up here. A mono source must give its
  // 440 Hz on both sides.
  EXPECT_NEAR(Frequency(left, kRate), 440, 2);
  EXPECT_NEAR(Frequency(right, kRate), c.channels == 2 ? 660 : 440, 2);
  // Catches a wrong gain; the margin of 400 leaves room for lossy coding and resampling.
  EXPECT_NEAR(Rms(left), 12000 / std::sqrt(2.0), 400);
  if (c.channels == 1) {
    EXPECT_EQ(left, right);
  }
  if (!c.ogg && c.rate == kRate) {
    // Nothing to convert: the samples come through untouched.
    for (size_t i = 0; i < left.size(); i++) ASSERT_EQ(left[i], pcm[i * c.channels]) << i;
  }
}

// The last argument turns each name into part of the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeTest,
    ::testing::Values(DecodeCase{"WavMono44k", false, 44100, 1, 1.0}, DecodeCase{"WavStereo44k", false, 44100, 2, 0.7},
                      DecodeCase{"WavStereo48k", false, 48000, 2, 0.5}, DecodeCase{"WavMono22k", false, 22050, 1, 0.6},
                      DecodeCase{"WavMono44kOddLength", false, 44100, 1, 0.3001},
                      DecodeCase{"OggMono44k", true, 44100, 1, 1.0}, DecodeCase{"OggStereo44k", true, 44100, 2, 0.8},
                      DecodeCase{"OggStereo48k", true, 48000, 2, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTest, BadBytesGiveAnErrorWithTheDecodersMessage) {
  auto wav = Wav(44100, 1, Tone(44100, 1, 0.5, 440, 0));
  auto ogg = Ogg(44100, 1, Tone(44100, 1, 3.0, 440, 0));  // long enough to cut inside the audio
  // n must not exceed b.size(), or the range runs past the end.
  auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
  std::vector<uint8_t> garbage(5000);
  // A fixed seed gives the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& x : garbage) x = static_cast<uint8_t>(rng());
  // ogg names the decoder that gets the bytes, not what the bytes are: the last two cases cross
  // them over.
  struct Case {
    const char* name;
    bool ogg;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty wav", false, {}},
      {"empty ogg", true, {}},
      {"garbage as wav", false, garbage},
      {"garbage as ogg", true, garbage},
      {"wav header cut", false, cut(wav, 30)},
      {"wav data cut", false, cut(wav, wav.size() / 2)},
      {"ogg headers cut", true, cut(ogg, 60)},
      {"ogg audio cut", true, cut(ogg, ogg.size() * 2 / 3)},
      {"ogg given to the wav decoder", false, ogg},
      {"wav given to the ogg decoder", true, wav},
  };
  for (const auto& c : cases) {
    auto s = c.ogg ? DecodeVorbis(kRate, c.bytes) : DecodeWAV(kRate, c.bytes);
    EXPECT_TRUE(s.err) << c.name;
    EXPECT_FALSE(s.err.Message().empty()) << c.name;
  }
}

TEST(DecodeTest, DamagedAudioPacketsNeverOverrunTheLength) {
  auto ogg = Ogg(44100, 2, Tone(44100, 2, 1.0, 440, 660));
  std::mt19937 rng(3);
  // Overwrites 2000 bytes from a third of the way in. The remaining two thirds must hold at least
  // that many, so the encoded file has to be 3000 bytes or longer.
  for (size_t i = ogg.size() / 3; i < ogg.size() / 3 + 2000; i++) ogg[i] = static_cast<uint8_t>(rng());
  auto s = DecodeVorbis(kRate, ogg);
  if (s.err) return;  // refusing the file outright is as good
  std::vector<uint8_t> buf(4096);
  int64_t total = 0;
  for (;;) {
    auto r = s.value->Read(buf.data(), buf.size());
    // An error midway counts as an end too. Only an excess over Length() fails; a short total is
    // accepted.
    if (r.err || r.value == 0) break;
    total += static_cast<int64_t>(r.value);
  }
  EXPECT_LE(total, s.value->Length());
}

TEST(DecodeTest, SeekLandsWhereAContinuousReadWouldBe) {
  for (bool ogg : {false, true}) {
    SCOPED_TRACE(ogg ? "ogg" : "wav");
    auto pcm = Tone(44100, 1, 1.0, 440, 0);
    auto bytes = ogg ? Ogg(44100, 1, pcm) : Wav(44100, 1, pcm);
    auto s = ogg ? DecodeVorbis(kRate, bytes) : DecodeWAV(kRate, bytes);
    ASSERT_FALSE(s.err) << s.err.Message();
    Stream& st = *s.value;
    auto whole = ReadAll(st);
    ASSERT_EQ(static_cast<int64_t>(whole.size()), st.Length());

    // First frame, second frame, two places further in, 100 frames before the end, and the end
    // itself, where nothing is left to read and the comparison is empty. ReadAll leaves the stream
    // at its end, so the seeks before the last go backwards.
    for (int64_t off :
         {int64_t{0}, int64_t{4}, int64_t{4 * 1000}, int64_t{4 * 16001}, st.Length() - 400, st.Length()}) {
      SCOPED_TRACE(off);
      auto r = st.Seek(off, Whence::Start);
      ASSERT_FALSE(r.err) << r.err.Message();
      EXPECT_EQ(r.value, off);
      auto rest = ReadAll(st);
      ASSERT_EQ(static_cast<int64_t>(rest.size()), st.Length() - off);
      auto a = Channel(rest, 0);
      auto b = Channel(std::vector<uint8_t>(whole.begin() + off, whole.end()), 0);
      int worst = 0;
      // A seek into the middle may differ slightly from the continuous read, by at most 40 against
      // a peak of 12000. The rewind further down has no such margin.
      for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
      EXPECT_LE(worst, 40);
    }

    // Rewinding after a partial read gives the very same bytes again; an odd offset keeps to
    // whole frames; Current counts from where the stream stands.
    std::vector<uint8_t> part(10000);
    ASSERT_FALSE(st.Seek(0, Whence::Start).err);
    ASSERT_FALSE(st.Read(part.data(), part.size()).err);
    EXPECT_EQ(st.Seek(0, Whence::Start).value, 0);
    EXPECT_EQ(ReadAll(st), whole);
    // 4003 is rounded down to a whole frame, 4000. Nothing is read in between, so the next seek of
    // 400 from there must answer 4400.
    EXPECT_EQ(st.Seek(4003, Whence::Start).value, 4000);
    EXPECT_EQ(st.Seek(400, Whence::Current).value, 4400);
    EXPECT_TRUE(st.Seek(-8, Whence::Start).err);
  }
}

// The mixer keeps time by frames written since it started: years of them must convert as exactly
// as the first second does (rounded down, as one wide product and quotient would be).
TEST(MixerTime, FramesAndNanosConvertExactlyForYears) {
  constexpr int64_t year = 365LL * 24 * 3600;
  for (int rate : {44100, 48000, 192000}) {
    // 54 hours lies just past the point where frames * 1000000000 overflows an int64_t at 48000
    // Hz, which is after about 53.4 hours. A plain product would pass for a short session and fail
    // from there on.
    for (int64_t seconds : {int64_t{0}, int64_t{1}, int64_t{54 * 3600}, 10 * year, 100 * year}) {
      // On a whole second, one frame past it, and one frame before the next, where rounding is
      // most likely to slip.
      for (int64_t extra : {int64_t{0}, int64_t{1}, int64_t{rate - 1}}) {
        const int64_t frames = seconds * rate + extra;
        SCOPED_TRACE(::testing::Message() << frames << " frames at " << rate << " Hz");
        // The reference is computed in 128 bits. The result fits 64: a hundred years is about
        // 3.2e18 ns, under the limit of 9.2e18.
        const __int128 wide = static_cast<__int128>(frames) * 1000000000 / rate;
        const int64_t ns = FramesToNanos(frames, rate);
        EXPECT_EQ(ns, static_cast<int64_t>(wide));
        // The way back can lose a frame: frame 1 at 48000 Hz is 20833.33 ns, kept as 20833, and
        // 20833 * 48000 / 1000000000 is just under 1, so it returns 0.
        const int64_t back = NanosToFrames(ns, rate);
        EXPECT_EQ(back, static_cast<int64_t>(static_cast<__int128>(ns) * rate / 1000000000));
        // Rounded down twice, the span lands on its frame or the one before.
        EXPECT_TRUE(back == frames || back == frames - 1) << back;
      }
    }
  }
}

TEST(StreamTest, InfiniteLoopIsGaplessAcrossTheWrap) {
  std::vector<uint8_t> src(4 * 1000);
  // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block, so a read that is off
  // by 256 bytes is noticed as well.
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // The loop covers only the first 600 frames of its source.
  const int64_t loopLen = 4 * 600;
  auto loop = NewInfiniteLoop(NewBytesStream(src), loopLen);
  // The loop reports a huge length rather than that of one round, so a caller comparing with
  // Length() does not stop at the wrap.
  EXPECT_GT(loop->Length(), int64_t{1} << 40);
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(1001);  // odd reads cross the wrap at varying points
  while (got.size() < 5 * static_cast<size_t>(loopLen)) {
    auto r = loop->Read(buf.data(), buf.size());
    ASSERT_FALSE(r.err);
    // A read that crosses the wrap must still fill the buffer. The first wrap, at byte 2400, falls
    // 398 bytes into the third read.
    ASSERT_EQ(r.value, buf.size());
    got.insert(got.end(), buf.begin(), buf.end());
  }
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], src[i % loopLen]) << "byte " << i;

  // Seek answers the position asked for, 7240, not one reduced to a round; the bytes then come
  // from 7240 % 2400 = 40.
  EXPECT_EQ(loop->Seek(3 * loopLen + 40, Whence::Start).value, 3 * loopLen + 40);
  ASSERT_EQ(loop->Read(buf.data(), 8).value, 8u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 8, src.begin() + 40));

  // A loop over nothing ends instead of spinning.
  auto empty = NewInfiniteLoop(NewBytesStream({}), 400);
  EXPECT_EQ(empty->Read(buf.data(), buf.size()).value, 0u);
}

// The game's looping tracks play straight from the decoder: each round gives the very samples of
// the first, the resampler included, with nothing lost or doubled at the wrap.
TEST(StreamTest, InfiniteLoopOverTheDecoderRepeatsTheFirstRoundExactly) {
  // 48000 needs no rate change, while 44100 brings in the resampler, whose state must start afresh
  // at each wrap.
  for (int rate : {48000, 44100}) {
    const auto ogg = Ogg(rate, 2, Tone(rate, 2, 0.7, 440, 660));
    auto once = DecodeVorbis(48000, ogg);
    ASSERT_FALSE(once.err) << once.err.Message();
    const std::vector<uint8_t> round = ReadAll(*once.value);
    // A second decoder over the same bytes: the first has been read to its end to give the
    // reference round, and the loop takes ownership of the stream it is given.
    auto decoded = DecodeVorbis(48000, ogg);
    ASSERT_FALSE(decoded.err);
    auto loop = NewInfiniteLoop(std::move(decoded.value), static_cast<int64_t>(round.size()));
    std::vector<uint8_t> got, buf(4093);
    while (got.size() < 3 * round.size()) {
      auto r = loop->Read(buf.data(), buf.size());
      ASSERT_FALSE(r.err);
      ASSERT_EQ(r.value, buf.size());
      got.insert(got.end(), buf.begin(), buf.end());
    }
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(got[i], round[i % round.size()]) << "byte " << i << " at " << rate << " Hz";
    }
  }
}

// The mix goes out unchanged while it is below the knee; above it the curve keeps rising, without
// a step, and stays under full scale however many sounds pile up.
TEST(SoftLimit, LeavesQuietMixesAloneAndNeverReachesFullScale) {
  // Compared exactly, both signs and the knee itself included.
  // FilePluginGetsThePlayedSoundInRealTime relies on this when it looks for unaltered bytes.
  for (float x : {0.0f, 1.0f, -1.0f, 12345.0f, -20000.0f, kLimitKnee, -kLimitKnee}) {
    EXPECT_EQ(SoftLimit(x), x) << x;
  }
  float last = kLimitKnee;
  // Rises by 1% a step up to eight times full scale, like eight loud sounds at once. Equal
  // neighbours are allowed, since close to the ceiling a float may not tell them apart.
  for (float x = kLimitKnee + 1; x < 8 * 32768.0f; x *= 1.01f) {
    const float y = SoftLimit(x);
    EXPECT_GE(y, last) << x;
    EXPECT_LT(y, kLimitCeiling + 0.5f) << x;
    EXPECT_EQ(SoftLimit(-x), -y) << x;
    last = y;
  }
  EXPECT_NEAR(SoftLimit(kLimitKnee + 100), kLimitKnee + 100, 2) << "no corner at the knee";
  // Checked after rounding, as a value just under 32767 could still round up to it.
  EXPECT_LT(std::nearbyint(SoftLimit(1e9f)), 32767.0f);
}

// ---- the context, each in a process of its own ---------------------------------------------------

std::string TempHome(const std::string& asoundrc) {
  // mkdtemp writes the chosen name over the six X, so this has to be a writable array and not a
  // literal.
  char tmpl[] = "/tmp/quelar-audio-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string rc = asoundrc;
  for (size_t p; (p = rc.find("$DIR")) != std::string::npos;) rc.replace(p, 4, dir);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // ALSA reads it as the user's configuration in HOME.
  std::ofstream(dir + "/.asoundrc") << rc;
  return dir;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Plays p until it stops by itself; answers the seconds it took, or -1 past the limit.
double PlayToEnd(Player& p, double limit) {
  // Polls every 2 ms, so the time can come out slightly long. The -1 also falls below the lower
  // bounds that callers check, and so counts as a failure there.
  auto start = std::chrono::steady_clock::now();
  p.Play();
  while (p.IsPlaying()) {
    if (SecondsSince(start) > limit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return SecondsSince(start);
}

// Ends the child process of a death test: status 0 for an empty string, otherwise 1 with the
// reason on stderr. The run's context and players are locals of the function that made the string,
// so they are destroyed before the exit.
[[noreturn]] void Finish(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
  std::exit(failure.empty() ? 0 : 1);
}

std::string SilentSinkRun(const std::string& home) {
  // Set before the first Context, because ALSA looks for .asoundrc under HOME when it loads its
  // configuration.
  setenv("HOME", home.c_str(), 1);
  auto ctx = Context::New(kRate);
  if (ctx.err) return "New: " + ctx.err.Message();
  if (ctx.value->HasDevice()) return "a device was opened";
  // Only one context may exist in a process while another lives, which is why each run gets a
  // process of its own.
  if (!Context::New(kRate).err) return "a second context was created";
  // 96000 bytes, half a second. The sink has to consume them at the pace of the clock, neither at
  // once nor not at all, and Position() must end on exactly that count.
  auto p = ctx.value->NewPlayer(NewBytesStream(std::vector<uint8_t>(4 * kRate / 2, 1)));
  if (p.err) return p.err.Message();
  double took = PlayToEnd(*p.value, 5);
  if (took < 0.4 || took > 1.5) return "a half-second sound took " + std::to_string(took) + " s";
  if (p.value->Position() != 4 * kRate / 2) return "position " + std::to_string(p.value->Position());
  if (p.value->Rewind()) return "rewind failed";
  if (p.value->Position() != 0 || p.value->IsPlaying()) return "rewind moved the state";
  return "";
}

TEST(ContextDeathTest, WithoutADeviceLogsOnceAndPlayersStillAdvanceAndEnd) {
  // Points the default device at a card number that a machine is not expected to have, so opening
  // it fails even where there is real sound hardware.
  std::string home = TempHome("pcm.!default { type hw; card 63 }\nctl.!default { type hw; card 63 }\n");
  // The pattern is anchored at both ends and cannot cross a newline, so a second log line would
  // fail the test.
  EXPECT_EXIT(Finish(SilentSinkRun(home)), ::testing::ExitedWithCode(0),
              "^[0-9/]+ [0-9:]+ audio: cannot open ALSA device \"default\" [^\n]*silent sink\n$");
}

// A second of noise: unmistakable when found again in the output.
std::vector<uint8_t> Noise(int frames, uint32_t seed) {
  // The same seed gives the same bytes, so the parent process can rebuild what the child played.
  // The range of 20000 stays where SoftLimit changes nothing; louder noise would come out altered
  // and not be found.
  std::vector<uint8_t> b(static_cast<size_t>(frames) * 4);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < b.size(); i += 2) {
    auto v = static_cast<uint16_t>(static_cast<int16_t>(std::uniform_int_distribution<int>(-20000, 20000)(rng)));
    b[i] = static_cast<uint8_t>(v);
    b[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return b;
}

std::vector<uint8_t> Scaled(const std::vector<uint8_t>& b, float gain) {
  std::vector<uint8_t> out(b.size());
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    float s = static_cast<int16_t>(b[i] | (b[i + 1] << 8)) * gain;
    // Must round as the mixer does, since the result is compared byte for byte. By default
    // nearbyint takes halves to the even number: 3 at half gain is 1.5 and gives 2, and 5 is 2.5
    // and also gives 2.
    auto v = static_cast<uint16_t>(static_cast<int16_t>(std::nearbyint(s)));
    out[i] = static_cast<uint8_t>(v);
    out[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

// Plays three sounds in turn for the parent to find in the file: noise at full level, other noise
// muted by the master gain, and the first noise again at half volume. With the pauses that is
// about 2.35 s.
std::string FileSinkRun(const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  auto ctx = Context::New(kRate);
  if (ctx.err) return "New: " + ctx.err.Message();
  if (!ctx.value->HasDevice()) return "the file plugin was not opened";
  auto noise = Noise(kRate, 1);
  auto loud = ctx.value->NewPlayer(NewBytesStream(noise));
  double took = PlayToEnd(*loud.value, 5);
  if (took < 0.85 || took > 1.6) return "a one-second sound took " + std::to_string(took) + " s";
  // Muted by the master gain: the player runs its course and nothing is heard.
  ctx.value->SetMasterVolume(0);
  // A different seed, so this sound could not be mistaken for either copy of the first.
  auto hushed = ctx.value->NewPlayer(NewBytesStream(Noise(kRate / 5, 2)));
  if (PlayToEnd(*hushed.value, 3) < 0) return "the muted player did not end";
  ctx.value->SetMasterVolume(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto half = ctx.value->NewPlayer(NewBytesStream(noise));
  half.value->SetVolume(0.5);
  if (PlayToEnd(*half.value, 5) < 0) return "the half-volume player did not end";
  // ctx is destroyed on return, so this leaves time for the end of the last sound to reach the
  // file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return "";
}

TEST(ContextDeathTest, FilePluginGetsThePlayedSoundInRealTime) {
  std::string home =
      TempHome("pcm.!default { type file; slave.pcm \"null\"; file \"$DIR/out.raw\"; format \"raw\" }\n");
  auto start = std::chrono::steady_clock::now();
  // Nothing at all may appear on stderr. The child has exited when this returns, so the file can
  // be read as a whole.
  EXPECT_EXIT(Finish(FileSinkRun(home)), ::testing::ExitedWithCode(0), "^$");
  double wall = SecondsSince(start);

  std::ifstream f(home + "/out.raw", std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Paced to the clock: never more audio than time went by (plus the buffer's lead).
  EXPECT_LE(raw.size() / (4.0 * kRate), wall + 0.2);
  EXPECT_GE(raw.size() / (4.0 * kRate), 2.0);

  auto noise = Noise(kRate, 1);
  // The first 64 bytes, 16 frames, are enough to locate the sound; the full comparison follows
  // once its place is known.
  auto at = std::search(raw.begin(), raw.end(), noise.begin(), noise.begin() + 64);
  ASSERT_NE(at, raw.end()) << "the sound is not in the output";
  // An offset that is not a multiple of 4 would mean the output had slipped within a frame, with
  // channels or bytes out of place.
  ASSERT_EQ((at - raw.begin()) % 4, 0);
  // std::equal below takes no end for its second range, so the rest of the file must be long
  // enough first.
  ASSERT_GE(raw.end() - at, static_cast<long>(noise.size()));
  EXPECT_TRUE(std::equal(noise.begin(), noise.end(), at)) << "the sound came out altered";

  auto half = Scaled(noise, 0.5f);
  // Starts after the full-level copy, so the order of the sounds is checked too.
  auto atHalf = std::search(at + static_cast<long>(noise.size()), raw.end(), half.begin(), half.begin() + 64);
  ASSERT_NE(atHalf, raw.end()) << "the half-volume sound is not in the output";
  ASSERT_GE(raw.end() - atHalf, static_cast<long>(half.size()));
  EXPECT_TRUE(std::equal(half.begin(), half.end(), atHalf));
  // Between the two only silence: the muted player was never heard.
  EXPECT_TRUE(std::all_of(at + static_cast<long>(noise.size()), atHalf, [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace quelar::platform::audio
