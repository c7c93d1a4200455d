#include "scene/gameview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "audio/audio.h"
#include "entity/draw_objects.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/window.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace {
constexpr double halfScreenX = ScreenWidth / 2;
constexpr double halfScreenY = ScreenHeight / 2;
constexpr double cameraLimitX = fieldWidth - ScreenWidth;
constexpr double cameraLimitY = fieldHeight - ScreenHeight;
constexpr int worldSize = 50;  // background tiles per row and per column
constexpr double backgroundScale = 0.5;

constexpr platform::RGBA white{255, 255, 255, 255};
constexpr platform::RGBA red{255, 0, 0, 255};
}  // namespace

std::pair<double, double> cameraOffset(double x, double y) {
  double offsetX = x > halfScreenX ? x - halfScreenX : 0;
  if (x > fieldWidth - halfScreenX) offsetX = cameraLimitX;
  double offsetY = y > halfScreenY ? y - halfScreenY : 0;
  if (y > fieldHeight - halfScreenY) offsetY = cameraLimitY;
  return {offsetX, offsetY};
}

void PlaySounds(const std::vector<sim::SoundRequest>& requests) {
  using K = sim::SoundRequest::Kind;
  for (const auto& r : requests) {
    switch (r.kind) {
      case K::PlayBGM:
        // A track that cannot play leaves the game silent, not stopped.
        if (Error err = audio::PlayBGM(r.name)) platform::LogLine(err.Message());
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

namespace {

void drawBackground(platform::Image& screen, double offsetX, double offsetY);
void drawHud(platform::Image& screen, const sim::Simulation& game, bool live);
void drawGame(platform::Image& screen, sim::Simulation& game, bool live, std::string_view continueText);

// Shows each object as the simulation's draw reaches it.
struct ObjectPainter {
  platform::Image& screen;
  double offsetX, offsetY;
  void Meteor(sim::Meteor& m) { entity::DrawMeteor(screen, m, offsetX, offsetY); }
  void Ship(sim::Spaceship& s) { entity::DrawSpaceship(screen, s, offsetX, offsetY); }
  void Frame(const sim::Meteor& m, const sim::SpriteDetails& f) { entity::DrawPuff(screen, m, f, offsetX, offsetY); }
  void Frame(const sim::Spaceship& s, const sim::SpriteDetails& f) {
    entity::DrawExplosion(screen, s, f, offsetX, offsetY);
  }
};

}  // namespace

void DrawGame(platform::Image& screen, sim::Simulation& game, std::string_view continueText) {
  drawGame(screen, game, true, continueText);
}

void DrawRecordedGame(platform::Image& screen, sim::Simulation& game) { drawGame(screen, game, false, {}); }

namespace {

void drawGame(platform::Image& screen, sim::Simulation& game, bool live, std::string_view continueText) {
  auto p = game.Spaceship->Body()->Position();
  auto [offsetX, offsetY] = cameraOffset(p.x, p.y);

  drawBackground(screen, offsetX, offsetY);
  for (auto& [id, bullet] : game.lasers) entity::DrawBullet(screen, *bullet, offsetX, offsetY);
  ObjectPainter painter{screen, offsetX, offsetY};
  if (live) {
    game.Drawn(painter);
  } else {
    game.Show(painter);
  }
  drawHud(screen, game, live);

  if (game.gameOver) {
    platform::DrawText(screen, "GAME OVER!", arcadeFont, 390, 175, white);
    std::string final = "Final Score: " + std::to_string(game.Score->Points);
    platform::DrawText(screen, final, arcadeFont, CenteredX(final, fontSize), 233, red);
    if (live) {
      platform::DrawText(screen, continueText, arcadeFont, CenteredX(continueText, fontSize), 370, white);
    }
  }
}

}  // namespace

namespace {

// The star field scrolls at half the camera's speed. Only the tiles that reach into the screen
// are drawn; the others would land wholly outside it.
void drawBackground(platform::Image& screen, double offsetX, double offsetY) {
  double w = background.Width(), h = background.Height();
  if (w <= 0 || h <= 0) return;
  double tileW = w * backgroundScale, tileH = h * backgroundScale;
  // Tile (col, row) has its left edge at (col * w - offsetX) / 2 on the screen: scan one tile
  // beyond the visible span each way and let the test below drop what falls outside.
  auto range = [](double offset, int screenSize, double tile) {
    int first = static_cast<int>(std::floor(offset * backgroundScale / tile)) - 1;
    int last = static_cast<int>(std::floor((offset * backgroundScale + screenSize) / tile)) + 1;
    return std::pair{std::max(0, first), std::min(worldSize - 1, last)};
  };
  auto [col0, col1] = range(offsetX, ScreenWidth, tileW);
  auto [row0, row1] = range(offsetY, ScreenHeight, tileH);
  for (int row = row0; row <= row1; row++) {
    for (int col = col0; col <= col1; col++) {
      double left = (col * w - offsetX) * backgroundScale;
      double top = (row * h - offsetY) * backgroundScale;
      if (left >= ScreenWidth || top >= ScreenHeight || left + tileW <= 0 || top + tileH <= 0) {
        continue;
      }
      platform::DrawImageOptions op;
      op.geoM.Translate(col * w - offsetX, row * h - offsetY);
      op.geoM.Scale(backgroundScale, backgroundScale);
      screen.DrawImage(background, op);
    }
  }
}

void drawHud(platform::Image& screen, const sim::Simulation& game, bool live) {
  // The clock stops with the ship's last exploding tick, and stands at the last tick played while
  // the game is paused and until the first tick after it has played (which settles the pause).
  platform::Instant end = game.Spaceship->Damage->Destroyed         ? game.Spaceship->ExplosionTime
                          : !live || game.paused || game.Resuming() ? game.time
                                                                    : platform::Now();
  std::string clock = timeText(platform::Since(game.startTime, end));
  platform::DrawText(screen, clock, arcadeFont, RightAlignedX(clock, fontSize), 42, white);

  std::string points = std::to_string(game.Score->Points) + " points";
  platform::DrawText(screen, points, arcadeFont, CenteredX(points, fontSize), 42, white);

  char fps[64];
  std::snprintf(fps, sizeof fps, "\nFPS: %.2f", platform::ActualFPS());
  std::string fpsText = fps;
  // The leading line break counts in the width, so the visible text ends one character short.
  platform::DrawText(screen, fpsText, arcadeFont, RightAlignedX(fpsText, fontSize), 650, white);

  entity::DrawLife(screen, *game.Spaceship);
}

}  // namespace

}  // namespace quelar::scene
