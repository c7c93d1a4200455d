// The sound bank: the seven sounds of the game, one player each, addressed by name. Background
// tracks (BGM) start alone and from their beginning; effects (SE) restart or play once. Mute is a
// master switch on what is heard; every other operation acts the same while muted, so unmuting
// plays exactly what belongs to the current screen.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "platform/audio.h"

namespace quelar::audio {

constexpr int sampleRate = 48000;
constexpr double musicVolume = 1.0;
constexpr double soundEffectVolume = 0.7;

// Module start-up: the audio context at sampleRate and the empty player table.
Error Init();
// Decodes every sound of the embedded "sounds" folder and fills the player table.
Error Load();

Error PlayBGM(const std::string& bgm);
void PauseBGM();
void PlaySE(const std::string& se, double volume);
void PlayOnceSE(const std::string& se, double volume);
void StopSE(const std::string& se);
// A paused game: the effects that are playing stop where they stand, and ResumeAllSE plays them
// on from there.
void PauseAllSE();
void ResumeAllSE();
// Every effect stops where it stands, and none is kept for a resume: what played belongs to a
// screen that is gone.
void StopAllSE();
// The volume of the background tracks until the next PlayBGM (which plays at musicVolume).
void SetBGMVolume(double volume);
// The player's levels (0..1) for the music and for the effects: every sound plays at its own
// level times these, so 1 sounds as the game is made and a track or effect already playing
// follows at once.
void SetMusicLevel(double level);
void SetEffectsLevel(double level);
double MusicLevel();
double EffectsLevel();
void Mute();
bool IsMuted();

// The process's audio context, null before Init (tests and diagnostics).
platform::audio::Context* AudioContext();
// The player of a sound, or null (tests and diagnostics).
std::shared_ptr<platform::audio::Player> PlayerFor(const std::string& name);

}  // namespace quelar::audio
