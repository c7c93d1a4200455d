// The scene manager: the scene that is shown, and the 20-tick cross-fade to the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.h"
#include "platform/graphics.h"
#include "scene/account.h"
#include "scene/nextscene.h"
#include "settings/settings.h"
#include "sim/loop.h"

namespace quelar::input {
class Input;
}
namespace quelar::sim {
struct HeldRotation;
}

namespace quelar::scene {

class SceneManager;

// What a scene receives on each tick.
struct GameState {
  scene::SceneManager* SceneManager = nullptr;
  input::Input* Input = nullptr;
};

class Scene {
 public:
  virtual ~Scene() = default;
  // Must work on any 1100 x 700 target, also before the scene's first Update (fades draw it).
  virtual void Draw(platform::Image& screen) = 0;
  virtual Error Update(GameState& state) = 0;
  // True while the scene reads typed characters; the global M hot-key then types the letter
  // instead of toggling mute.
  virtual bool TakesTyping() const { return false; }
  // A value that changes whenever the scene's picture would: two draws with the same key put the
  // same pixels on screen. None (the default) for a scene whose picture may change on any frame,
  // such as one that animates per draw.
  virtual std::optional<uint64_t> PictureKey() const { return std::nullopt; }
  // Where the small mark of a muted game stands on this scene (the left end of its baseline),
  // clear of the scene's own texts.
  virtual std::pair<int, int> MuteMarkAt() const { return {20, 64}; }
};

// The fade's length is the loop's, which the score server also holds a recorded game to.
constexpr int transitionMaxCount = sim::gameLoop.fadeTicks;

// Makes the scene of a kind (scenes.cpp; the game hands it to its manager).
using SceneFactory = std::function<std::unique_ptr<Scene>(NextScene, SceneManager&)>;

class SceneManager {
 public:
  // The score service starts where `scoreServer` points, until the player's settings say otherwise.
  explicit SceneManager(scores::ScoreServerSettings scoreServer = scores::SettingsFromEnvironment());
  // A scene given whole (tests): the music is left to the giver.
  void GoTo(std::unique_ptr<Scene> scene);
  // The scene of that kind, made by the manager's factory: how a scene leaves for another. The
  // music changes with it.
  void GoTo(NextScene next);
  void SetSceneFactory(SceneFactory make) { makeScene_ = std::move(make); }
  Error Update(input::Input& input);
  void Draw(platform::Image& screen);
  // True when a Draw now would repeat the last one: no fade, the same scene, the same key.
  bool PictureUnchanged() const;
  // Ends the process (Q on the title), after what the owner asked to finish first.
  [[noreturn]] void Exit();
  void SetBeforeExit(std::function<void()> f) { beforeExit_ = std::move(f); }
  // Whether the scene being updated reads typed characters (never during a fade).
  bool TakesTyping() const { return transitionCount_ == 0 && current_ && current_->TakesTyping(); }

  // For tests and the scenes' own checks.
  int TransitionCount() const { return transitionCount_; }
  Scene* Current() const { return current_.get(); }
  Scene* Next() const { return next_.get(); }
  const platform::Image& TransitionCanvas() const { return transitionTo_; }
  // The player's settings, which the options screens change; SaveSettings keeps them (the game
  // also takes the key bindings from the input then).
  settings::Settings& Settings() { return *settings_; }
  void SaveSettings() {
    if (saveSettings_) saveSettings_();
  }
  void SetSettings(settings::Settings* s, std::function<void()> save) {
    settings_ = s;
    saveSettings_ = std::move(save);
    account_.Use(s, [this] { SaveSettings(); });
  }
  // The player's server and sign-in, kept in the settings; its answers are picked up every tick.
  scene::Account& Account() { return account_; }

  // The side thrusters a rotate key holds on, which a game leaves to the next one.
  const std::shared_ptr<sim::HeldRotation>& HeldRotation() const { return heldRotation_; }

 private:
  void readyTransitionCanvas(const platform::Image& screen);
  void changeMusic(const NextScene& next) const;
  static void drawMuteMark(platform::Image& screen, const Scene& scene);

  std::unique_ptr<Scene> current_;
  std::unique_ptr<Scene> next_;
  int transitionCount_ = 0;
  platform::Image transitionTo_;  // the incoming scene's canvas during a fade
  bool drawnBefore_ = false;
  // Which scene the last Draw showed (counted up on every change of scene) and its key then.
  uint64_t shown_ = 0, drawnShown_ = 0;
  std::optional<uint64_t> drawnKey_;
  bool drawnMuted_ = false;
  std::function<void()> beforeExit_;
  SceneFactory makeScene_;
  std::optional<size_t> kind_;      // the kind of the scene last gone to, as NextScene's index
  settings::Settings ownSettings_;  // until the game hands over its own
  settings::Settings* settings_ = &ownSettings_;
  std::function<void()> saveSettings_;
  std::shared_ptr<sim::HeldRotation> heldRotation_;
  scene::Account account_;
};

}  // namespace quelar::scene
