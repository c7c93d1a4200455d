// The sound bank on the game's own sounds, played through ALSA's file plugin so that what the
// game really sends out can be read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "assets/assets.h"
#include "audio/audio.h"
#include "support/wait_for.h"

namespace quelar::audio {
namespace {

namespace pa = platform::audio;

const char* const kSounds[] = {"Mars.ogg",   "Venus.ogg",      "main.ogg",     "laser.ogg",
                               "thrust.ogg", "minithrust.ogg", "explosion.ogg"};
const char* const kBGMs[] = {"Mars.ogg", "Venus.ogg", "main.ogg"};
const char* const kSEs[] = {"laser.ogg", "thrust.ogg", "minithrust.ogg", "explosion.ogg"};

std::string outputFile;

// ALSA reads HOME when the context opens "default": it must point at the file plugin first.
class FileSinkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/quelar-soundbank-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    outputFile = dir + "/out.raw";
    std::ofstream(dir + "/.asoundrc") << "pcm.!default { type file; slave.pcm \"null\"; file \"" << outputFile
                                      << "\"; format \"raw\" }\n";
    setenv("HOME", dir.c_str(), 1);
    ASSERT_FALSE(Init());
    ASSERT_TRUE(AudioContext()->HasDevice());
    Error err = Load();
    ASSERT_FALSE(err) << err.Message();
  }
};
const auto* const fileSink = ::testing::AddGlobalTestEnvironment(new FileSinkEnvironment);

std::vector<uint8_t> ReadOutput() {
  std::ifstream f(outputFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The bytes the device has written so far, without reading them.
size_t OutputSize() {
  std::error_code ec;
  auto n = std::filesystem::file_size(outputFile, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

// Waits, with a deadline no healthy machine comes near, for playback to get somewhere.
bool WaitUntil(const std::function<bool()>& done) {
  return testsupport::WaitFor(done, std::chrono::seconds(20), std::chrono::milliseconds(5));
}

// Waits until the device has written `bytes` more than it had: time measured in sound played,
// which a loaded machine cannot shorten.
void WaitForOutput(size_t bytes) {
  const size_t from = OutputSize();
  EXPECT_TRUE(WaitUntil([&] { return OutputSize() >= from + bytes; })) << "the device stopped writing";
}

std::vector<uint8_t> DecodedStart(const std::string& name, size_t bytes) {
  auto file = assets::Open("sounds/" + name);
  EXPECT_FALSE(file.err);
  auto s = pa::DecodeVorbis(sampleRate, file.value);
  EXPECT_FALSE(s.err);
  std::vector<uint8_t> out(bytes);
  size_t got = 0;
  while (got < bytes) {
    auto r = s.value->Read(out.data() + got, bytes - got);
    if (r.err || r.value == 0) break;
    got += r.value;
  }
  out.resize(got);
  return out;
}

// Each test starts from silence, unmuted.
class SoundBank : public ::testing::Test {
 protected:
  void SetUp() override {
    if (IsMuted()) Mute();
    PauseBGM();
    for (const char* se : kSEs) StopSE(se);
  }
  static bool Playing(const char* name) { return PlayerFor(name)->IsPlaying(); }
  static std::vector<std::string> PlayingBGMs() {
    std::vector<std::string> on;
    for (const char* b : kBGMs)
      if (Playing(b)) on.push_back(b);
    return on;
  }
};

TEST_F(SoundBank, LoadFillsOnePlayerPerSound) {
  for (const char* name : kSounds) {
    ASSERT_NE(PlayerFor(name), nullptr) << name;
    EXPECT_FALSE(Playing(name)) << name;
  }
  EXPECT_EQ(PlayerFor("sounds/laser.ogg"), nullptr);
}

TEST_F(SoundBank, PlayBGMStartsOneTrackAloneFromItsBeginning) {
  ASSERT_FALSE(PlayBGM("Mars.ogg"));
  EXPECT_EQ(PlayingBGMs(), std::vector<std::string>{"Mars.ogg"});
  EXPECT_EQ(PlayerFor("Mars.ogg")->Volume(), musicVolume);
  WaitUntil([] { return PlayerFor("Mars.ogg")->Position() > 4 * sampleRate / 10; });
  int64_t marsAt = PlayerFor("Mars.ogg")->Position();
  EXPECT_GT(marsAt, 4 * sampleRate / 10);

  ASSERT_FALSE(PlayBGM("main.ogg"));
  EXPECT_EQ(PlayingBGMs(), std::vector<std::string>{"main.ogg"});
  // Paused, not rewound.
  EXPECT_GE(PlayerFor("Mars.ogg")->Position(), marsAt);

  // The track that is playing starts over.
  WaitUntil([] { return PlayerFor("main.ogg")->Position() > 4 * sampleRate / 10; });
  int64_t mainAt = PlayerFor("main.ogg")->Position();
  ASSERT_FALSE(PlayBGM("main.ogg"));
  EXPECT_LT(PlayerFor("main.ogg")->Position(), mainAt / 2);
  EXPECT_TRUE(Playing("main.ogg"));

  PauseBGM();
  EXPECT_TRUE(PlayingBGMs().empty());
  EXPECT_TRUE(PlayBGM("nothing.ogg"));
}

TEST_F(SoundBank, EffectsRestartPlayOnceAndStop) {
  PlayOnceSE("thrust.ogg", 1);
  EXPECT_TRUE(Playing("thrust.ogg"));
  EXPECT_DOUBLE_EQ(PlayerFor("thrust.ogg")->Volume(), 0.7);
  WaitUntil([] { return PlayerFor("thrust.ogg")->Position() > 4 * sampleRate / 10; });
  int64_t at = PlayerFor("thrust.ogg")->Position();
  ASSERT_GT(at, 0);
  // Already playing: neither restarted nor made quieter by the retro thrust.
  PlayOnceSE("thrust.ogg", 0.5);
  EXPECT_GE(PlayerFor("thrust.ogg")->Position(), at);
  EXPECT_DOUBLE_EQ(PlayerFor("thrust.ogg")->Volume(), 0.7);

  StopSE("thrust.ogg");
  EXPECT_FALSE(Playing("thrust.ogg"));
  PlayOnceSE("thrust.ogg", 0.5);
  EXPECT_DOUBLE_EQ(PlayerFor("thrust.ogg")->Volume(), 0.35);
  EXPECT_LT(PlayerFor("thrust.ogg")->Position(), at);
  StopSE("thrust.ogg");
  StopSE("no-such-sound.ogg");

  // A second shot restarts the laser at the volume given, without the effect factor.
  PlaySE("laser.ogg", 1);
  WaitUntil([] { return PlayerFor("laser.ogg")->Position() > 4 * sampleRate / 10; });
  int64_t shot = PlayerFor("laser.ogg")->Position();
  PlaySE("laser.ogg", 1);
  EXPECT_LT(PlayerFor("laser.ogg")->Position(), shot);
  EXPECT_DOUBLE_EQ(PlayerFor("laser.ogg")->Volume(), 1.0);
  // Half a second long: it ends by itself, and the next PlayOnceSE starts it again.
  WaitUntil([] { return !Playing("laser.ogg"); });
  EXPECT_FALSE(Playing("laser.ogg"));
  EXPECT_EQ(PlayerFor("laser.ogg")->Position(), 4 * sampleRate / 2);
  PlayOnceSE("laser.ogg", 1);
  EXPECT_TRUE(Playing("laser.ogg"));
}

// Nothing but zero bytes in the output from `from` on.
bool Silent(const std::vector<uint8_t>& out, size_t from) {
  return std::all_of(out.begin() + static_cast<long>(from), out.end(), [](uint8_t b) { return b == 0; });
}

TEST_F(SoundBank, MuteSilencesTheOutputAndUnmuteBringsBackTheCurrentTrack) {
  ASSERT_FALSE(PlayBGM("Mars.ogg"));
  Mute();
  EXPECT_TRUE(IsMuted());
  EXPECT_EQ(AudioContext()->MasterVolume(), 0.0);
  // A scene change while muted still switches the music, and effects still act.
  ASSERT_FALSE(PlayBGM("main.ogg"));
  EXPECT_EQ(PlayingBGMs(), std::vector<std::string>{"main.ogg"});
  PlaySE("laser.ogg", 1);
  EXPECT_TRUE(Playing("laser.ogg"));
  StopSE("laser.ogg");
  PlayOnceSE("thrust.ogg", 1);
  EXPECT_TRUE(Playing("thrust.ogg"));
  StopSE("thrust.ogg");
  EXPECT_FALSE(Playing("thrust.ogg"));
  WaitForOutput(4 * sampleRate / 5);  // past what the device had queued before the mute
  size_t mark = ReadOutput().size();
  WaitForOutput(4 * sampleRate * 3 / 10);
  auto out = ReadOutput();
  ASSERT_GT(out.size(), mark + 4 * sampleRate / 10);
  EXPECT_TRUE(Silent(out, mark)) << "heard while muted";

  Mute();
  EXPECT_FALSE(IsMuted());
  EXPECT_EQ(AudioContext()->MasterVolume(), 1.0);
  EXPECT_EQ(PlayingBGMs(), std::vector<std::string>{"main.ogg"});
  WaitForOutput(4 * sampleRate / 5);  // past what was queued while muted
  mark = ReadOutput().size();
  WaitForOutput(4 * sampleRate * 3 / 10);
  out = ReadOutput();
  ASSERT_GT(out.size(), mark + 4096);
  // What comes out now is main.ogg itself, sample for sample.
  auto track = DecodedStart("main.ogg", 4 * sampleRate * 3);
  size_t at = (mark + 3) / 4 * 4;
  auto found = std::search(track.begin(), track.end(), out.begin() + static_cast<long>(at),
                           out.begin() + static_cast<long>(at) + 1024);
  EXPECT_NE(found, track.end()) << "main.ogg is not what is heard after unmuting";
}

TEST_F(SoundBank, PlayedMarsComesOutOfTheDevice) {
  auto start = DecodedStart("Mars.ogg", 4 * sampleRate / 2);
  ASSERT_EQ(start.size(), 4u * sampleRate / 2);
  size_t mark = ReadOutput().size();  // earlier tests played Mars.ogg too
  ASSERT_FALSE(PlayBGM("Mars.ogg"));
  // Until the whole start has come out (the search runs again on what came out since).
  std::vector<uint8_t> out;
  auto at = out.end();
  testsupport::WaitFor(
      [&] {
        out = ReadOutput();
        at = std::search(out.begin() + static_cast<long>(std::min(mark, out.size())), out.end(), start.begin(),
                         start.begin() + 256);
        return at != out.end() && out.end() - at >= static_cast<long>(start.size());
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  ASSERT_NE(at, out.end()) << "the start of Mars.ogg is not in the output";
  ASSERT_GE(out.end() - at, static_cast<long>(start.size()));
  EXPECT_TRUE(std::equal(start.begin(), start.end(), at));
}

// Rapid fire and thrust over the game's track, with a blast now and then: the loudest the game
// gets. Full scale is where a mix that does not keep headroom clips.
TEST_F(SoundBank, RapidFireOverTheMusicNeverReachesFullScale) {
  const size_t mark = OutputSize();
  ASSERT_FALSE(PlayBGM("main.ogg"));
  PlaySE("thrust.ogg", 1);
  PlaySE("minithrust.ogg", 1);
  const size_t span = 4 * sampleRate * 4;  // four seconds of output
  for (int shot = 0; OutputSize() < mark + span; shot++) {
    PlaySE("laser.ogg", 1);
    if (shot % 10 == 0) PlaySE("explosion.ogg", 1);
    // A shot every 6 ticks, as fast as a player taps; time measured in sound played.
    WaitForOutput(4 * sampleRate / 10);
  }
  auto out = ReadOutput();
  int atFullScale = 0, loud = 0;
  for (size_t i = mark; i + 1 < out.size(); i += 2) {
    int v = static_cast<int16_t>(out[i] | (out[i + 1] << 8));
    atFullScale += v >= 32767 || v <= -32768;
    loud += std::abs(v) > 16384;
  }
  EXPECT_EQ(atFullScale, 0);
  EXPECT_GT(loud, 0) << "the mix was never loud: this proves nothing";
  PauseBGM();
}

std::vector<uint8_t> WavBeep() {
  std::vector<uint8_t> b = {'R',  'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                            ' ',  16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xac, 0,   0,   0x88, 0x58,
                            0x01, 0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  const uint32_t frames = 4410;
  for (uint32_t i = 0; i < frames; i++) {
    int16_t v = static_cast<int16_t>(i % 100 < 50 ? 8000 : -8000);
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  uint32_t data = frames * 2, riff = 36 + data;
  for (int i = 0; i < 4; i++) {
    b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    b[40 + i] = static_cast<uint8_t>(data >> (8 * i));
  }
  return b;
}

TEST_F(SoundBank, LoadKeepsOnlyExactOggAndWavNamesAndStopsAtACorruptSound) {
  std::vector<uint8_t> junk(3000, 0x5a);
  // Junk under a skipped name would fail to decode: Load passing shows it was skipped.
  for (const char* name : {"sounds/LOUD.OGG", "sounds/boom.Wav", "sounds/notes.txt", "sounds/noext",
                           "sounds/old.ogg.bak", "sounds/a.ogg/x"}) {
    assets::testing::Replace(name, junk);
  }
  assets::testing::Replace("sounds/beep.wav", WavBeep());
  Error err = Load();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_NE(PlayerFor("beep.wav"), nullptr);
  for (const char* name : {"LOUD.OGG", "boom.Wav", "notes.txt", "noext", "old.ogg.bak"}) {
    EXPECT_EQ(PlayerFor(name), nullptr) << name;
  }

  auto opened = assets::Open("sounds/laser.ogg");
  ASSERT_FALSE(opened.err) << opened.err.Message();
  auto laser = opened.value;
  auto beep = WavBeep();
  struct Case {
    const char* path;
    std::vector<uint8_t> bytes;
  } corrupt[] = {
      {"sounds/laser.ogg", junk},
      {"sounds/laser.ogg", std::vector<uint8_t>(laser.begin(), laser.begin() + 5000)},
      {"sounds/broken.wav", std::vector<uint8_t>(beep.begin(), beep.begin() + 30)},
  };
  for (auto& c : corrupt) {
    assets::testing::RestoreAll();
    assets::testing::Replace(c.path, c.bytes);
    err = Load();
    EXPECT_TRUE(err) << c.path;
    std::string name = std::string(c.path).substr(7);
    EXPECT_NE(err.Message().find(name), std::string::npos) << err.Message();
  }
  assets::testing::RestoreAll();
  err = Load();
  EXPECT_FALSE(err) << err.Message();
}

}  // namespace
}  // namespace quelar::audio
