// The real Game on the test driver, for tests that play it in process: the modules started once
// per process, the scripted keyboard and pads cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "game.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "support/shell_support.h"

namespace quelar::testsupport {

class InProcessGame : public ::testing::Test {
 protected:
  void SetUp() override {
    StartGameModulesOnce();
    platform::keyboard_internal::Reset();
    platform::gamepad_internal::Reset();
  }
  void TearDown() override {
    driver.reset();
    game.reset();
    platform::keyboard_internal::Reset();
    platform::gamepad_internal::Reset();
  }
  // A new Game (its sound bank loaded) and a driver for it; nothing has ticked yet.
  void StartGame() {
    auto made = NewGame();
    ASSERT_FALSE(made.err) << made.err.Message();
    game = std::move(made.value);
    driver = std::make_unique<platform::Driver>(*game);
  }

  std::unique_ptr<Game> game;
  std::unique_ptr<platform::Driver> driver;
};

}  // namespace quelar::testsupport
