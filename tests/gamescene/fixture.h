// A game scene on its own, without the game object: built by the real constructor, with the real
// physics, images and sound bank, and a plain Input on which no key is down.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/window.h"
#include "scene/gamescene.h"
#include "scene/resources.h"
#include "support/shell_support.h"

namespace quelar::scene {

class GameSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartGameModulesOnce();
    ASSERT_FALSE(platform::EnsureGLContext());
    platform::keyboard_internal::Reset();
    NewGame();
  }
  // A new game in place of the current one, as the title starts it; the keyboard stays as it is.
  void NewGame() {
    owned = newGameScene(manager.HeldRotation());
    scene = dynamic_cast<gameScene*>(owned.get());
    ASSERT_NE(scene, nullptr);
    state.SceneManager = &manager;
    state.Input = &input;
  }

  // The scene with no meteor and a target of none, so that a test places its own.
  void Clear() {
    auto all = scene->world->meteors;
    for (auto& [id, m] : all) scene->world->removeMeteor(m);
    scene->world->meteorNumber = 0;
  }
  std::shared_ptr<sim::Meteor> AddMeteor(double dx, double dy, double scale, double vx = 0, double vy = 0) {
    auto p = scene->world->Spaceship->Body()->Position();
    auto m = sim::CreateSubMeteor(scene->world->rng, p.x + dx, p.y + dy, scale, vx, vy);
    scene->world->addMeteor(m);
    return m;
  }
  std::shared_ptr<sim::Bullet> AddBullet() {
    auto b = sim::NewBullet(*scene->world->Spaceship->Body());
    scene->world->addLaser(b);
    return b;
  }
  Error Tick() {
    platform::keyboard_internal::BeginTick();
    input.Update();
    return scene->Update(state);
  }

  std::unique_ptr<Scene> owned;
  gameScene* scene = nullptr;
  SceneManager manager;
  input::Input input;
  GameState state;
};

}  // namespace quelar::scene
