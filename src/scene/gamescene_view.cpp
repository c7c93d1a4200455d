#include "scene/gamescene.h"

#include <algorithm>
#include <string_view>

#include "platform/text.h"
#include "scene/gameview.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace {
constexpr platform::RGBA white{255, 255, 255, 255};
constexpr platform::RGBA grey{200, 200, 200, 255};

constexpr float pausedDim = 0.4f;  // what is left of the frame's brightness while paused
constexpr std::string_view pausedText = "PAUSED";
constexpr std::string_view quitHint = "CTRL+X QUITS THE GAME";
// The controls hint stands fully for a while, then fades out.
constexpr double hintSeconds = 5, hintFadeSeconds = 2;
}  // namespace

void gameScene::Draw(platform::Image& screen) {
  if (world->paused) {
    drawPaused(screen);
  } else {
    DrawGame(screen, *world, continueText);
    if (!world->gameOver) drawControlsHint(screen);
  }
}

void gameScene::drawPaused(platform::Image& screen) {
  if (pausedFrame.IsNull() || pausedFrame.Width() != screen.Width() || pausedFrame.Height() != screen.Height() ||
      pausedFrame.View().scale != screen.View().scale) {
    pausedFrame = screen.NewLike();
    DrawGame(pausedFrame, *world, continueText);
  }
  platform::DrawImageOptions dimmed;
  dimmed.colorScale.Scale(pausedDim, pausedDim, pausedDim, 1);
  screen.DrawImage(pausedFrame, dimmed);
  // Both lines stand above the ship, which sits at the centre of the screen.
  platform::DrawText(screen, pausedText, titleFont, CenteredX(pausedText, titleFontSize), 240, white);
  platform::DrawText(screen, resumeText, scoreFont, CenteredX(resumeText, scoreFontSize), 285, grey);
  platform::DrawText(screen, quitHint, scoreFont, CenteredX(quitHint, scoreFontSize), 600, grey);
}

// Below the ship and above the FPS line, where no other text of play stands.
void gameScene::drawControlsHint(platform::Image& screen) {
  if (controlsHint.empty()) return;
  const double t = platform::Seconds(platform::Since(world->startTime, world->time));
  const double fade = std::clamp(1 - (t - hintSeconds) / hintFadeSeconds, 0.0, 1.0);
  if (fade <= 0) return;
  const auto a = static_cast<uint8_t>(220 * fade);
  for (size_t i = 0; i < controlsHint.size(); i++) {
    const std::string& line = controlsHint[i];
    platform::DrawText(screen, line, scoreFont, CenteredX(line, scoreFontSize), 560 + 30 * static_cast<int>(i),
                       platform::RGBA{220, 220, 220, a});
  }
}

}  // namespace quelar::scene
