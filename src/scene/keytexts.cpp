#include "scene/keytexts.h"

#include "scene/gamescene.h"

namespace quelar::scene {

using input::Action;

std::string StartPrompt(const input::Input& in) { return "PRESS " + in.KeyName(Action::Fire) + " TO START"; }

void ShowKeys(gameScene& game, const input::Input& in, bool newcomer) {
  game.continueText = "PRESS " + in.KeyName(Action::Continue) + " or Button(B) to continue";
  std::string pauseKeys;
  for (platform::Key k : in.Bindings.Keys(Action::Pause)) {
    pauseKeys += platform::KeyLabel(k) + ", ";
  }
  game.resumeText = "PRESS " + pauseKeys.substr(0, pauseKeys.size() - 2) + " OR START TO RESUME";
  game.controlsHint.clear();
  if (!newcomer) return;
  game.controlsHint = {
      in.KeyName(Action::Thrust) + " THRUST   " + in.KeyName(Action::RetroThrust) + " RETRO   " +
          in.KeyName(Action::TurnLeft) + "/" + in.KeyName(Action::TurnRight) + " TURN",
      in.KeyName(Action::Fire) + " FIRE   " + in.KeyName(Action::Pause) + " PAUSE   PAD: A FIRES",
  };
}

}  // namespace quelar::scene
