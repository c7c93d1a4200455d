#include "scene/scenemanager.h"

#include "platform/window.h"
#include "scene/resources.h"

namespace quelar::scene {
namespace {
platform::Image transitionFrom;
platform::Image transitionTo;
}  // namespace

void InitTransitionCanvases() {
  transitionFrom = platform::Image::New(ScreenWidth, ScreenHeight);
  transitionTo = platform::Image::New(ScreenWidth, ScreenHeight);
}

void SceneManager::GoTo(std::unique_ptr<Scene> scene) {
  if (!current_) {
    current_ = std::move(scene);
    return;
  }
  next_ = std::move(scene);
  transitionCount_ = transitionMaxCount;
}

Error SceneManager::Update(input::Input& input) {
  if (transitionCount_ != 0) {
    transitionCount_--;
    if (transitionCount_ == 0) {
      current_ = std::move(next_);
      next_.reset();
    }
    return Error();
  }
  GameState state{this, &input};
  return current_->Update(state);
}

void SceneManager::Draw(platform::Image& screen) {
  if (transitionCount_ == 0) {
    current_->Draw(screen);
    return;
  }
  transitionFrom.Clear();
  current_->Draw(transitionFrom);
  transitionTo.Clear();
  next_->Draw(transitionTo);

  screen.DrawImage(transitionFrom, platform::DrawImageOptions{});
  platform::DrawImageOptions op;
  float alpha = 1.0f - static_cast<float>(transitionCount_) / static_cast<float>(transitionMaxCount);
  // The incoming scene at opacity alpha. Pixels are premultiplied, so fading its opacity scales
  // all four channels.
  op.colorScale.ScaleAlpha(alpha);
  screen.DrawImage(transitionTo, op);
}

void SceneManager::Exit() { platform::ExitNow(0); }

}  // namespace quelar::scene
