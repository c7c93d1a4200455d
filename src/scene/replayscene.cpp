#include "scene/replayscene.h"

#include <utility>

#include "audio/audio.h"
#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/gameview.h"
#include "scene/resources.h"
#include "sim/simulation.h"

namespace quelar::scene {

namespace {

using platform::Key;

// The caption's room for a name: 16 characters of the face.
constexpr int kCaptionNameWidth = 16 * fontSize;

constexpr int ticksAfterTheEnd = 3 * sim::ticksPerSecond;

// Any key but the hot-keys (Ctrl+F, Ctrl+X, M), which keep their meaning while a replay plays.
bool anyKeyButHotKeysJustPressed() {
  if (platform::IsKeyPressed(Key::Control)) return false;
  for (int k = 0; k < static_cast<int>(Key::Count); k++) {
    Key key = static_cast<Key>(k);
    if (key == Key::M || key == Key::Control || key == Key::ControlLeft || key == Key::ControlRight) {
      continue;
    }
    if (platform::KeyPressDuration(key) == 1) return true;
  }
  return false;
}

class ReplayScene : public Scene {
 public:
  ReplayScene(sim::Replay r, std::string name, bool attract) : replay(std::move(r)), attract(attract) {
    const sim::ReplayHeader& h = replay.header;
    // An online name may be longer than the caption's room, or bring a line break; it is cut
    // between characters, by the room they take as the font draws them (an accent that combines
    // takes none), and the caption centred on that room rather than on its bytes.
    name.resize(platform::FittingBytes(name, arcadeFont, kCaptionNameWidth));
    caption = name.empty() ? "REPLAY" : "REPLAY  " + name;
    captionX = (ScreenWidth - platform::TextWidth(caption, arcadeFont)) / 2;
    points = std::to_string(h.points) + " POINTS";
    game = std::make_unique<sim::Simulation>(
        std::make_shared<sim::HeldRotation>(sim::HeldRotation{h.heldLeft, h.heldRight}),
        platform::Instant{h.startMicros * 1000}, h.seed);
    PlaySounds(game->TakeSounds());
  }

  Error Update(GameState& state) override {
    if (attract && (anyKeyButHotKeysJustPressed() || state.Input->GamepadIDButtonPressed() >= 0)) {
      leave(state);
      return Error();
    }
    if (next < replay.ticks.size() && !game->gameOver) {
      const sim::TickRecord& rec = replay.ticks[next++];
      for (uint32_t i = 0; i < rec.draws; i++) game->Drawn();
      sim::RecordedControls controls(rec);
      game->Update(controls, platform::Instant{rec.clockMicros * 1000});
      PlaySounds(game->TakeSounds());
    } else if (++afterEnd == ticksAfterTheEnd) {
      leave(state);
    }
    return Error();
  }

  const std::string& Caption() const { return caption; }

  void Draw(platform::Image& screen) override {
    DrawRecordedGame(screen, *game);
    platform::DrawText(screen, caption, arcadeFont, captionX, 110, platform::RGBA{255, 210, 0, 255});
    platform::DrawText(screen, points, arcadeFont, CenteredX(points, fontSize), 150, platform::RGBA{255, 210, 0, 255});
  }

 private:
  void leave(GameState& state) {
    if (left) return;
    left = true;
    // The run's thrust or explosion ends with it; a pause would keep it for the next game's resume.
    audio::StopAllSE();
    state.SceneManager->GoTo(next::Title{});
  }

  sim::Replay replay;
  bool attract;
  std::string caption, points;
  int captionX = 0;
  std::unique_ptr<sim::Simulation> game;
  size_t next = 0;
  int afterEnd = 0;
  bool left = false;
};

}  // namespace

bool ShowsReplay(const Scene* scene) { return dynamic_cast<const ReplayScene*>(scene) != nullptr; }

std::string ReplayCaption(const Scene* scene) {
  auto* shown = dynamic_cast<const ReplayScene*>(scene);
  return shown ? shown->Caption() : "";
}

std::unique_ptr<Scene> NewReplayScene(sim::Replay replay, std::string name, bool attract) {
  return std::make_unique<ReplayScene>(std::move(replay), std::move(name), attract);
}

}  // namespace quelar::scene
