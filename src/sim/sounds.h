// What a game asks of the sound bank, as requests its scene carries out after the tick: the
// simulation plays nothing itself, so a headless one is silent.
#pragma once

#include <string>

namespace quelar::sim {

struct SoundRequest {
  enum class Kind {
    PlayBGM,  // name
    PauseBGM,
    PlaySE,      // name, volume
    PlayOnceSE,  // name, volume
    StopSE,      // name
    PauseAllSE,
    ResumeAllSE,
    SetBGMVolume,  // volume, as a share of the music's own volume
  };
  Kind kind;
  std::string name;
  double volume = 1;
};

}  // namespace quelar::sim
