#include "scene/scenemanager.h"

#include "platform/window.h"
#include "scene/resources.h"

namespace quelar::scene {
namespace {
platform::Image transitionTo;

// The incoming scene's canvas, like the screen and at its resolution so that text stays as sharp
// during a fade; made for a fade and dropped when it ends, since most frames need none.
void ReadyTransitionCanvas(const platform::Image& screen) {
  const platform::Image& c = transitionTo;
  if (c.IsNull() || c.Width() != screen.Width() || c.Height() != screen.Height() ||
      c.View().scale != screen.View().scale) {
    transitionTo = screen.NewLike();
  }
}

}  // namespace

void SceneManager::GoTo(std::unique_ptr<Scene> scene) {
  if (!current_) {
    current_ = std::move(scene);
    shown_++;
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
      shown_++;
      next_.reset();
      transitionTo = platform::Image();
    }
    return Error();
  }
  GameState state{this, &input};
  return current_->Update(state);
}

bool SceneManager::PictureUnchanged() const {
  if (transitionCount_ != 0 || !current_ || drawnShown_ != shown_ || !drawnKey_) return false;
  return current_->PictureKey() == drawnKey_;
}

void SceneManager::Draw(platform::Image& screen) {
  drawnShown_ = shown_;
  if (transitionCount_ == 0) {
    drawnKey_ = current_->PictureKey();
    current_->Draw(screen);
    return;
  }
  drawnKey_.reset();
  // The outgoing scene goes straight onto the screen, as it was drawn onto a cleared canvas that
  // was then laid over the screen; only the incoming one needs a canvas of its own, to be laid
  // over at its opacity.
  current_->Draw(screen);
  ReadyTransitionCanvas(screen);
  transitionTo.Clear();
  next_->Draw(transitionTo);

  platform::DrawImageOptions op;
  float alpha = 1.0f - static_cast<float>(transitionCount_) / static_cast<float>(transitionMaxCount);
  // The incoming scene at opacity alpha. Pixels are premultiplied, so fading its opacity scales
  // all four channels.
  op.colorScale.ScaleAlpha(alpha);
  screen.DrawImage(transitionTo, op);
}

void SceneManager::Exit() {
  if (beforeExit_) beforeExit_();
  platform::ExitNow(0);
}

}  // namespace quelar::scene
