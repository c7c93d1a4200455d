#include "scene/gamescene.h"

#include <utility>

#include "audio/audio.h"
#include "input/input.h"
#include "platform/window.h"
#include "scene/scorescene.h"

namespace quelar::scene {

namespace {

// The keyboard and pads as the game asks them. Each answer is asked of the Input when the game
// asks for it, not before: some queries move the Input's device mode on.
class LiveControls : public sim::Controls {
 public:
  LiveControls(input::Input& input, bool focusLost) : in(input), focusLost(focusLost) {}
  bool IsFireJustPressed() override { return in.IsFireJustPressed(); }
  bool IsContinueJustPressed() override { return in.IsContinueJustPressed(); }
  bool IsThrustJustPressed() override { return in.IsThrustJustPressed(); }
  bool IsThrustJustReleased() override { return in.IsThrustJustReleased(); }
  bool IsRetroThrustJustPressed() override { return in.IsRetroThrustJustPressed(); }
  bool IsRetroThrustJustReleased() override { return in.IsRetroThrustJustReleased(); }
  bool IsRotateRightJustPressed() override { return in.IsRotateRightJustPressed(); }
  bool IsRotateRightJustReleased() override { return in.IsRotateRightJustReleased(); }
  bool IsRotateLeftJustPressed() override { return in.IsRotateLeftJustPressed(); }
  bool IsRotateLeftJustReleased() override { return in.IsRotateLeftJustReleased(); }
  bool IsPauseJustPressed() override { return in.IsPauseJustPressed(); }
  bool IsThrustPressed() override { return in.IsThrustPressed(); }
  bool IsRetroThrustPressed() override { return in.IsRetroThrustPressed(); }
  bool IsRotateRightPressed() override { return in.IsRotateRightPressed(); }
  bool IsRotateLeftPressed() override { return in.IsRotateLeftPressed(); }
  bool FocusLost() override { return focusLost; }

 private:
  input::Input& in;
  bool focusLost;
};

}  // namespace

std::unique_ptr<Scene> newGameScene(std::shared_ptr<sim::HeldRotation> rotation) {
  auto g = std::make_unique<gameScene>();
  // Losses before the game began are the title's.
  g->focusLossesSeen = platform::FocusLosses();
  g->world = std::make_unique<sim::Simulation>(std::move(rotation), platform::Now());
  PlaySounds(g->world->TakeSounds());
  return g;
}

void PlaySounds(const std::vector<sim::SoundRequest>& requests) {
  using K = sim::SoundRequest::Kind;
  for (const auto& r : requests) {
    switch (r.kind) {
      case K::PlayBGM:
        audio::PlayBGM(r.name);
        break;
      case K::PauseBGM:
        audio::PauseBGM();
        break;
      case K::PlaySE:
        audio::PlaySE(r.name, r.volume);
        break;
      case K::PlayOnceSE:
        audio::PlayOnceSE(r.name, r.volume);
        break;
      case K::StopSE:
        audio::StopSE(r.name);
        break;
      case K::PauseAllSE:
        audio::PauseAllSE();
        break;
      case K::ResumeAllSE:
        audio::ResumeAllSE();
        break;
      case K::SetBGMVolume:
        audio::SetBGMVolume(audio::musicVolume * r.volume);
        break;
    }
  }
}

Error gameScene::Update(GameState& state) {
  const uint64_t focusLosses = platform::FocusLosses();
  const bool focusLost = focusLosses != focusLossesSeen;
  focusLossesSeen = focusLosses;

  LiveControls controls(*state.Input, focusLost);
  world->Update(controls, platform::Now());
  if (!world->paused) pausedFrame = platform::Image();
  PlaySounds(world->TakeSounds());
  if (world->Continued()) state.SceneManager->GoTo(NewScoreScene(world->Score));
  return Error();
}

}  // namespace quelar::scene
