#include "scene/scenemanager.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio/audio.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/window.h"
#include "scene/resources.h"
#include "sim/spaceship.h"

namespace quelar::scene {

namespace {

// The index of a kind of screen in NextScene.
template <class Kind, size_t I = 0>
constexpr size_t KindIndex() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, NextScene>, Kind>) {
    return I;
  } else {
    return KindIndex<Kind, I + 1>();
  }
}

// Which track plays where. The title plays the title's track, and so do the options, keys and
// ONLINE screens opened from it, under which it plays on; arriving at the title from any other
// screen (a game's score, a replay, a pad's mapping), or at the start, plays it from its
// beginning. A game and a replay play the game's track and a game's score its own, which the
// simulation starts as its rules say: the title's stops for them.
constexpr const char* kTitleTrack = "Mars.ogg";
constexpr size_t kUnderTheTitleTrack[] = {KindIndex<next::Title>(), KindIndex<next::Options>(), KindIndex<next::Keys>(),
                                          KindIndex<next::Online>()};

}  // namespace

void SceneManager::changeMusic(const NextScene& next) const {
  if (std::holds_alternative<next::Game>(next) || std::holds_alternative<next::Replay>(next)) {
    audio::PauseBGM();
  } else if (std::holds_alternative<next::Title>(next) &&
             (!kind_ || std::find(std::begin(kUnderTheTitleTrack), std::end(kUnderTheTitleTrack), *kind_) ==
                            std::end(kUnderTheTitleTrack))) {
    if (Error err = audio::PlayBGM(kTitleTrack)) platform::LogLine(err.Message());
  }
}

// The incoming scene's canvas is like the screen and at its resolution, so that text stays as
// sharp during a fade. It is made once and kept, and made again only for a screen of another size:
// a fade then makes no picture, whose first frame would otherwise wait for it.
void SceneManager::readyTransitionCanvas(const platform::Image& screen) {
  const platform::Image& c = transitionTo_;
  if (c.IsNull() || c.Width() != screen.Width() || c.Height() != screen.Height() ||
      c.View().scale != screen.View().scale) {
    transitionTo_ = screen.NewLike();
  }
}

SceneManager::SceneManager(scores::ScoreServerSettings scoreServer)
    : heldRotation_(std::make_shared<sim::HeldRotation>()), account_(std::move(scoreServer)) {}

void SceneManager::GoTo(std::unique_ptr<Scene> scene) {
  if (!current_) {
    current_ = std::move(scene);
    shown_++;
    return;
  }
  next_ = std::move(scene);
  transitionCount_ = transitionMaxCount;
}

void SceneManager::GoTo(NextScene next) {
  // Only a build that forgot to hand over the factory gets here.
  if (!makeScene_) platform::LogFatal("the scene manager has no way to make its scenes");
  changeMusic(next);
  const size_t kind = next.index();
  GoTo(makeScene_(std::move(next), *this));
  kind_ = kind;
}

Error SceneManager::Update(input::Input& input) {
  account_.Keep();
  if (transitionCount_ != 0) {
    transitionCount_--;
    if (transitionCount_ == 0) {
      current_ = std::move(next_);
      shown_++;
      next_.reset();
    }
    return Error();
  }
  GameState state{this, &input};
  return current_->Update(state);
}

bool SceneManager::PictureUnchanged() const {
  if (transitionCount_ != 0 || !current_ || drawnShown_ != shown_ || !drawnKey_) return false;
  if (drawnMuted_ != audio::IsMuted()) return false;
  return current_->PictureKey() == drawnKey_;
}

void SceneManager::Draw(platform::Image& screen) {
  drawnShown_ = shown_;
  // Made with the second frame, outside a fade: the first one, which the player waits for at
  // start-up, need not wait for it as well.
  if (std::exchange(drawnBefore_, true) || transitionCount_ != 0) readyTransitionCanvas(screen);
  drawnMuted_ = audio::IsMuted();
  if (transitionCount_ == 0) {
    drawnKey_ = current_->PictureKey();
    current_->Draw(screen);
    drawMuteMark(screen, *current_);
    return;
  }
  drawnKey_.reset();
  // The outgoing scene goes straight onto the screen, as it was drawn onto a cleared canvas that
  // was then laid over the screen; only the incoming one needs a canvas of its own, to be laid
  // over at its opacity.
  current_->Draw(screen);
  transitionTo_.Clear();
  next_->Draw(transitionTo_);

  platform::DrawImageOptions op;
  float alpha = 1.0f - static_cast<float>(transitionCount_) / static_cast<float>(transitionMaxCount);
  // The incoming scene at opacity alpha. Pixels are premultiplied, so fading its opacity scales
  // all four channels.
  op.colorScale.ScaleAlpha(alpha);
  screen.DrawImage(transitionTo_, op);
  drawMuteMark(screen, *next_);
}

// Muting is a hot-key of every screen, so a player who pressed M by mistake sees why all is
// quiet.
void SceneManager::drawMuteMark(platform::Image& screen, const Scene& scene) {
  if (!audio::IsMuted()) return;
  auto [x, y] = scene.MuteMarkAt();
  platform::DrawText(screen, "MUTED (M)", scoreFont, x, y, platform::RGBA{200, 200, 200, 255});
}

void SceneManager::Exit() {
  if (beforeExit_) beforeExit_();
  platform::ExitNow(0);
}

}  // namespace quelar::scene
