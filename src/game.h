// The game object the loop drives: it owns the scene manager and the one input state, starts the
// title music and the first scene, and handles the hot-keys that work on every screen.
#pragma once

#include <memory>
#include <optional>

#include "common/error.h"
#include "input/input.h"
#include "platform/window.h"
#include "scene/scenemanager.h"
#include "scores/scoreclient.h"
#include "settings/settings.h"
#include "settings/writer.h"
#include "sim/replay.h"

namespace quelar {

class Game : public platform::Game {
 public:
  Error Update() override;
  void Draw(platform::Image& screen) override;
  bool PictureUnchanged() override;
  void Layout(int outsideWidth, int outsideHeight, int* screenWidth, int* screenHeight) override;

  scene::SceneManager* SceneManager() const { return sceneManager.get(); }
  // The first scene shows this recorded game instead of the title (quelar --replay).
  void StartWithReplay(sim::Replay replay) { firstReplay = std::make_unique<sim::Replay>(std::move(replay)); }
  input::Input& Input() { return input; }
  // Points the score service at another server from the first tick on (tests; the game itself
  // starts where the environment says), or at once once the scenes run.
  void UseScoreServer(scores::ScoreServerSettings s);

  // Takes the remembered settings (volumes, mute, keys; full screen is the window's, set before
  // it opens) and from now on writes every change of them to the settings file at path, by save
  // (tests stand in for the disk) on a thread of the settings' own. A game never told so writes
  // nothing. A save that fails is one log line; key lines that cannot be used are logged, and
  // their actions keep their defaults.
  void RememberSettings(std::string path, settings::Settings remembered,
                        settings::Writer::SaveFunction save = settings::Save);
  // Waits until the toggles so far are written.
  void FinishSavingSettings();
  // Ends the process as a quit does: the toggles so far are written first.
  [[noreturn]] void Quit();

 private:
  void saveSettings();
  void applySettings(const std::string& path);

  std::unique_ptr<scene::SceneManager> sceneManager;  // made on the first tick
  std::unique_ptr<sim::Replay> firstReplay;
  std::optional<scores::ScoreServerSettings> scoreServer;  // until the scene manager is made
  input::Input input;
  settings::Settings settings;
  std::unique_ptr<settings::Writer> settingsWriter;
};

// Loads the sound bank; its error is fatal to the caller.
Result<std::unique_ptr<Game>> NewGame();

// Module start-up in its fixed order: the sound bank's context, the game objects' pictures, the
// scene module's canvases, seed, background and faces. The first error is answered.
Error Startup();

// The whole program: the command line, start-up, the remembered settings, the window, the
// loop; or, with --verify, the headless check of a replay (verify/verify.h), which answers its
// status. Answers 2 for a bad command line (before anything starts); otherwise ends the process:
// status 0 when the window is closed, 1 after a fatal error, which is logged as one line.
int Main(int argc, const char* const* argv);

}  // namespace quelar
