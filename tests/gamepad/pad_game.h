// The real Game on the test driver with scripted pads: helpers to press pad buttons the way a
// device reports them and to follow the scene that is shown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "game.h"
#include "input/input.h"
#include "math/math.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/scenemanager.h"
#include "sim/spaceship.h"
#include "support/game_fixture.h"
#include "support/shell_support.h"

namespace quelar::gamepadtest {

namespace pad = platform::scripted_gamepad;
namespace kb = platform::scripted_keyboard;
using platform::Key;

// Raw and standard button counts of a pad with the standard layout, and its standard buttons.
constexpr int kStandardButtons = 17;
constexpr int kStandardAxes = 4;
constexpr int kBottomFace = 0;
constexpr int kFrontBottomRight = 7;
constexpr int kPadUp = 12;

using testsupport::SceneKind;

class PadGame : public testsupport::InProcessGame {
 protected:
  void SetUp() override {
    InProcessGame::SetUp();
    math::Seed(77);
    StartGame();
    Tick();  // the title is shown at once, without a fade
    ASSERT_EQ(CurrentKind(), "TitleScene");
  }

  void Tick(int n = 1) {
    Error err = driver->Tick(n);
    ASSERT_FALSE(err) << err.Message();
  }

  // A button of a standard pad: the device reports it both as its raw button and at its standard
  // place, as GLFW does for a mapped pad.
  static void SetStandard(platform::GamepadID id, int button, bool down) {
    pad::SetButton(id, button, down);
    pad::SetStandardButton(id, button, down);
  }
  static void ConnectStandard(platform::GamepadID id) { pad::Connect(id, kStandardButtons, kStandardAxes, true); }

  // One press of a standard pad's button; it is let go on the next tick.
  void Press(platform::GamepadID id, int button) {
    SetStandard(id, button, true);
    Tick();
    SetStandard(id, button, false);
  }
  // Plugs in standard pad id and chooses it with a press on the title.
  void ChooseStandard(platform::GamepadID id) {
    ConnectStandard(id);
    Tick();
    Press(id, kBottomFace);
    ASSERT_TRUE(Config().IsGamepadIDInitialized());
    ASSERT_EQ(Config().GamepadID(), id);
    ASSERT_EQ(NextKind(), "none") << "the press that chooses a pad starts nothing";
  }

  scene::SceneManager& Manager() { return *game->SceneManager(); }
  input::gamepadConfig& Config() { return game->Input().GamepadConfig; }
  std::string CurrentKind() { return SceneKind(Manager().Current()); }
  std::string NextKind() { return SceneKind(Manager().Next()); }

  // Runs the cross-fade that GoTo started; the incoming scene is current afterwards and has not
  // been updated yet.
  void FinishFade(const std::string& kind) {
    ASSERT_EQ(NextKind(), kind);
    ASSERT_EQ(Manager().TransitionCount(), scene::transitionMaxCount);
    Tick(scene::transitionMaxCount);
    ASSERT_EQ(Manager().TransitionCount(), 0);
    ASSERT_EQ(CurrentKind(), kind);
  }

  // The game being played, or null.
  scene::gameScene* InGame() { return dynamic_cast<scene::gameScene*>(Manager().Current()); }

  // Lets the title music play for a while of real time (the mixer paces itself to the clock), so
  // that a restart from its beginning can be seen. Bounded: at most three seconds.
  static int64_t LetMarsPlay() {
    auto mars = audio::PlayerFor("Mars.ogg");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (mars->Position() < 48000 * 4 / 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return mars->Position();
  }
};

}  // namespace quelar::gamepadtest
