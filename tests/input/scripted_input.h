// The input state on the scripted keyboard and pads, ticked as the game loop ticks it.
#pragma once

#include <gtest/gtest.h>

#include "input/input.h"
#include "platform/gamepad.h"
#include "platform/keyboard.h"

namespace quelar::input {

class ScriptedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::keyboard_internal::Reset();
    platform::gamepad_internal::Reset();
    platform::gamepad_internal::UseScriptedPads(true);
  }
  void TearDown() override {
    platform::keyboard_internal::Reset();
    platform::gamepad_internal::Reset();
  }

  // One tick of the game loop as far as input goes.
  void tick() {
    platform::keyboard_internal::BeginTick();
    platform::gamepad_internal::BeginTick();
    in.Update();
  }

  Input in;
};

}  // namespace quelar::input
