#include "audio/audio.h"

#include <algorithm>
#include <map>
#include <vector>

#include "assets/assets.h"

namespace quelar::audio {

namespace pa = platform::audio;

namespace {

pa::Context* audioContext = nullptr;
// Held for the whole run and never destroyed: the mixer thread reads these players' streams
// until the very end of the process.
auto& soundPlayers = *new std::map<std::string, std::shared_ptr<pa::Player>>();
bool mute = false;
// The player's own levels for music and effects, over the level each sound plays at.
double musicLevel = 1.0;
double effectsLevel = 1.0;
// The level each player was last asked to play at, before the player's levels.
auto& ownVolumes = *new std::map<pa::Player*, double>();
// The effects a pause stopped, to be played on when it ends.
auto& pausedSEs = *new std::vector<pa::Player*>();

const char* const kBGMs[] = {"main.ogg", "Mars.ogg", "Venus.ogg"};

bool isBGM(const std::string& name) { return std::find(std::begin(kBGMs), std::end(kBGMs), name) != std::end(kBGMs); }

// The extension from the last "." on, unless a "/" follows it; empty without one.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
  return name.substr(dot);
}

pa::Player* Find(const std::string& name) {
  auto it = soundPlayers.find(name);
  return it == soundPlayers.end() ? nullptr : it->second.get();
}

double ownVolume(pa::Player* p, double fallback) {
  auto it = ownVolumes.find(p);
  return it == ownVolumes.end() ? fallback : it->second;
}

void setVolume(pa::Player* p, double own, double level) {
  ownVolumes[p] = own;
  p->SetVolume(own * level);
}

void playSE(pa::Player* p, double volume) {
  setVolume(p, volume, effectsLevel);
  (void)p->Rewind();  // a failed rewind plays on from where the sound stands
  p->Play();
}

// The two tracks that loop play straight from their compressed data: the loop seeks the decoder
// back to the start, which gives the same samples as the first round, so the wrap is gapless.
// Decoding them whole up front would cost start-up time and tens of megabytes.
std::unique_ptr<pa::Stream> Looped(std::unique_ptr<pa::Stream> s) {
  const int64_t loop = s->Length() / 4 * 4;
  return pa::NewInfiniteLoop(std::move(s), loop);
}

}  // namespace

Error Init() {
  if (audioContext) return {};
  auto ctx = pa::Context::New(sampleRate);
  if (ctx.err) return ctx.err;
  audioContext = ctx.value;
  soundPlayers.clear();
  ownVolumes.clear();
  mute = false;
  return {};
}

Error Load() {
  if (!audioContext) return Error("audio: Load before Init");
  auto names = assets::ReadDir("sounds");
  if (names.err) return names.err;
  for (const std::string& name : names.value) {
    std::string ext = Extension(name);
    if (ext != ".ogg" && ext != ".wav") continue;
    auto bytes = assets::Open("sounds/" + name);
    if (bytes.err) return bytes.err;
    auto stream = ext == ".ogg" ? pa::DecodeVorbis(sampleRate, bytes.value) : pa::DecodeWAV(sampleRate, bytes.value);
    if (stream.err) return Error(name + ": " + stream.err.Message());
    if (name == "main.ogg" || name == "Mars.ogg") {
      stream.value = Looped(std::move(stream.value));
    }
    auto player = audioContext->NewPlayer(std::move(stream.value));
    if (player.err) return player.err;
    soundPlayers[name] = player.value;
  }
  return {};
}

void PauseBGM() {
  for (const char* name : kBGMs) {
    if (pa::Player* p = Find(name)) p->Pause();
  }
}

Error PlayBGM(const std::string& bgm) {
  PauseBGM();
  pa::Player* p = Find(bgm);
  if (!p) return Error("audio: no sound named " + bgm);
  setVolume(p, musicVolume, musicLevel);
  if (Error err = p->Rewind()) return err;
  p->Play();
  return {};
}

void PlaySE(const std::string& se, double volume) {
  if (pa::Player* p = Find(se)) playSE(p, volume);
}

void PlayOnceSE(const std::string& se, double volume) {
  pa::Player* p = Find(se);
  if (!p || p->IsPlaying()) return;
  playSE(p, volume * soundEffectVolume);
}

void StopSE(const std::string& se) {
  pa::Player* p = Find(se);
  if (p && p->IsPlaying()) p->Pause();
}

void PauseAllSE() {
  for (auto& [name, player] : soundPlayers) {
    if (isBGM(name) || !player->IsPlaying()) continue;
    player->Pause();
    pausedSEs.push_back(player.get());
  }
}

void ResumeAllSE() {
  for (pa::Player* p : pausedSEs) p->Play();
  pausedSEs.clear();
}

void StopAllSE() {
  for (auto& [name, player] : soundPlayers) {
    if (!isBGM(name)) player->Pause();
  }
  pausedSEs.clear();
}

void SetBGMVolume(double volume) {
  for (const char* name : kBGMs) {
    if (pa::Player* p = Find(name)) setVolume(p, volume, musicLevel);
  }
}

void SetMusicLevel(double level) {
  musicLevel = std::clamp(level, 0.0, 1.0);
  for (const char* name : kBGMs) {
    if (pa::Player* p = Find(name)) setVolume(p, ownVolume(p, musicVolume), musicLevel);
  }
}

void SetEffectsLevel(double level) {
  effectsLevel = std::clamp(level, 0.0, 1.0);
  for (auto& [name, player] : soundPlayers) {
    if (isBGM(name)) continue;
    pa::Player* p = player.get();
    setVolume(p, ownVolume(p, 1.0), effectsLevel);
  }
}

double MusicLevel() { return musicLevel; }
double EffectsLevel() { return effectsLevel; }

// Mute acts on what is heard, not on the players: everything goes on as unmuted, so the music of
// the current screen is the one that comes back.
void Mute() {
  mute = !mute;
  if (audioContext) audioContext->SetMasterVolume(mute ? 0.0 : 1.0);
}

bool IsMuted() { return mute; }

platform::audio::Context* AudioContext() { return audioContext; }

std::shared_ptr<platform::audio::Player> PlayerFor(const std::string& name) {
  auto it = soundPlayers.find(name);
  return it == soundPlayers.end() ? nullptr : it->second;
}

}  // namespace quelar::audio
