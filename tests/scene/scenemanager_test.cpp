#include "scene/scenemanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "input/input.h"
#include "platform/window.h"

namespace quelar::scene {
namespace {

// A scene that counts its updates, can switch to another scene on a chosen update, and fills
// the target with one colour.
class ProbeScene : public Scene {
 public:
  explicit ProbeScene(platform::RGBA colour) : colour_(colour) {}
  Error Update(GameState& state) override {
    updates++;
    if (goToOnUpdate == updates) state.SceneManager->GoTo(std::move(nextScene));
    return failWith.empty() ? Error() : Error(failWith);
  }
  void Draw(platform::Image& screen) override {
    draws++;
    screen.Fill(colour_);
  }
  int updates = 0;
  int draws = 0;
  int goToOnUpdate = -1;
  std::unique_ptr<Scene> nextScene;
  std::string failWith;

 private:
  platform::RGBA colour_;
};

// Shows a red scene that goes to a blue one on its update number `on`; answers the two.
template <class S>
std::pair<S*, S*> ShowRedThenBlue(SceneManager& m, int on) {
  auto first = std::make_unique<S>(platform::RGBA{255, 0, 0, 255});
  auto second = std::make_unique<S>(platform::RGBA{0, 0, 255, 255});
  S* a = first.get();
  S* b = second.get();
  a->goToOnUpdate = on;
  a->nextScene = std::move(second);
  m.GoTo(std::move(first));
  return {a, b};
}

TEST(SceneManager, FirstGoToShowsAtOnceAndLaterOnesFadeForTwentyTicks) {
  SceneManager m;
  input::Input in;
  auto [a, b] = ShowRedThenBlue<ProbeScene>(m, 3);
  EXPECT_EQ(m.TransitionCount(), 0);
  EXPECT_EQ(m.Current(), a);

  // Tick T (the third update) calls GoTo; ticks T+1 .. T+20 update nobody.
  for (int i = 0; i < 3; i++) ASSERT_FALSE(m.Update(in));
  EXPECT_EQ(m.TransitionCount(), 20);
  EXPECT_EQ(m.Next(), b);
  for (int i = 1; i <= 20; i++) {
    ASSERT_FALSE(m.Update(in));
    // The outgoing scene is dropped on the twentieth tick, when the incoming one takes over.
    if (i < 20) {
      EXPECT_EQ(a->updates, 3) << "outgoing scene updated on fade tick " << i;
    }
    EXPECT_EQ(b->updates, 0) << "incoming scene updated on fade tick " << i;
  }
  EXPECT_EQ(m.TransitionCount(), 0);
  EXPECT_EQ(m.Current(), b);
  EXPECT_EQ(m.Next(), nullptr);
  ASSERT_FALSE(m.Update(in));
  EXPECT_EQ(b->updates, 1);
}

// A scene that says when its picture stays the same.
class StillScene : public ProbeScene {
 public:
  using ProbeScene::ProbeScene;
  std::optional<uint64_t> PictureKey() const override { return key; }
  std::optional<uint64_t> key = 7;
};

// The window keeps its frame only when the very scene it shows says nothing moved since that
// frame was drawn: never before the first draw, during a fade, for a new scene with the same key,
// or for a scene that gives no key.
TEST(SceneManager, RepeatsAFrameOnlyForTheSameSceneWithTheSameKeyOutsideFades) {
  SceneManager m;
  input::Input in;
  platform::Image screen = platform::Image::New(1100, 700);
  auto [a, b] = ShowRedThenBlue<StillScene>(m, 2);

  EXPECT_FALSE(m.PictureUnchanged()) << "nothing drawn yet";
  m.Draw(screen);
  EXPECT_TRUE(m.PictureUnchanged());
  a->key = 8;
  EXPECT_FALSE(m.PictureUnchanged()) << "the key moved on";
  m.Draw(screen);
  EXPECT_TRUE(m.PictureUnchanged());
  a->key.reset();
  EXPECT_FALSE(m.PictureUnchanged()) << "a scene without a key";
  m.Draw(screen);
  EXPECT_FALSE(m.PictureUnchanged()) << "a scene without a key, drawn";
  a->key = 8;

  ASSERT_FALSE(m.Update(in));
  ASSERT_FALSE(m.Update(in));  // the second update starts the fade
  ASSERT_EQ(m.TransitionCount(), transitionMaxCount);
  b->key = 8;
  for (int i = 0; i < transitionMaxCount; i++) {
    m.Draw(screen);
    EXPECT_FALSE(m.PictureUnchanged()) << "fade tick " << i;
    ASSERT_FALSE(m.Update(in));
  }
  ASSERT_EQ(m.Current(), b);
  EXPECT_FALSE(m.PictureUnchanged()) << "the new scene was never drawn";
  m.Draw(screen);
  EXPECT_TRUE(m.PictureUnchanged());
}

TEST(SceneManager, PassesASceneErrorUpUnchanged) {
  SceneManager m;
  input::Input in;
  auto s = std::make_unique<ProbeScene>(platform::RGBA{});
  s->failWith = "engine on fire";
  m.GoTo(std::move(s));
  Error err = m.Update(in);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "engine on fire");
}

// The incoming scene is drawn over the outgoing one at opacity 1 - count/20, on a screen at the
// logical size and on one 1.5 times finer, as in a large window.
TEST(SceneManager, FadeDrawsIncomingSceneAtItsAlpha) {
  ASSERT_FALSE(platform::EnsureGLContext());
  struct Case {
    int count;
    double alpha;
    double scale;
  };
  for (Case c : {Case{20, 0.0, 1}, Case{10, 0.5, 1}, Case{1, 0.95, 1}, Case{10, 0.5, 1.5}}) {
    SceneManager m;
    input::Input in;
    ShowRedThenBlue<ProbeScene>(m, 1);
    ASSERT_FALSE(m.Update(in));
    while (m.TransitionCount() > c.count) ASSERT_FALSE(m.Update(in));

    platform::Image screen = platform::Image::NewScaled(1100, 700, c.scale);
    screen.Fill(platform::RGBA{0, 255, 0, 255});  // must be covered by the outgoing scene
    m.Draw(screen);
    auto px = screen.ReadPixels();
    for (auto [x, y] : {std::pair{0, 0}, std::pair{550, 350}, std::pair{1099, 699}}) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * 1100 + x) * 4];
      EXPECT_NEAR(p[0], 255 * (1 - c.alpha), 2) << "count " << c.count << " scale " << c.scale;
      EXPECT_NEAR(p[1], 0, 1) << "count " << c.count << " scale " << c.scale;
      EXPECT_NEAR(p[2], 255 * c.alpha, 2) << "count " << c.count << " scale " << c.scale;
      EXPECT_EQ(p[3], 255);
    }
  }
}

// The incoming scene's canvas is made with the second frame (the first, at start-up, has no fade
// to show) and kept: no fade makes one, a second fade draws on the canvas of the first, and only a
// screen of another size or resolution gets a new one. Each canvas seen is held here, so that a
// new one cannot take an old one's place.
TEST(SceneManager, KeepsOneFadeCanvasUntilTheScreenChangesSize) {
  ASSERT_FALSE(platform::EnsureGLContext());
  SceneManager m;
  input::Input in;
  auto [red, blue] = ShowRedThenBlue<ProbeScene>(m, 1);
  blue->goToOnUpdate = 1;
  blue->nextScene = std::make_unique<ProbeScene>(platform::RGBA{0, 255, 0, 255});
  // Updates through a whole fade, drawing every frame of it.
  auto fadeOn = [&](platform::Image& screen) {
    ASSERT_FALSE(m.Update(in));
    ASSERT_EQ(m.TransitionCount(), transitionMaxCount);
    while (m.TransitionCount() > 0) {
      m.Draw(screen);
      ASSERT_FALSE(m.Update(in));
    }
    m.Draw(screen);
  };

  platform::Image screen = platform::Image::New(1100, 700);
  m.Draw(screen);
  m.Draw(screen);
  const platform::Image first = m.TransitionCanvas();
  ASSERT_FALSE(first.IsNull()) << "made before any fade";
  ASSERT_NO_FATAL_FAILURE(fadeOn(screen));
  EXPECT_EQ(m.TransitionCanvas().texture(), first.texture());
  ASSERT_NO_FATAL_FAILURE(fadeOn(screen));
  EXPECT_EQ(m.TransitionCanvas().texture(), first.texture()) << "the second fade";

  platform::Image finer = platform::Image::NewScaled(1100, 700, 1.5);
  m.Draw(finer);
  const platform::Image second = m.TransitionCanvas();
  EXPECT_NE(second.texture(), first.texture());
  EXPECT_EQ(second.View().scale, 1.5);
  platform::Image wider = platform::Image::New(1200, 700);
  m.Draw(wider);
  EXPECT_NE(m.TransitionCanvas().texture(), second.texture());
  EXPECT_EQ(m.TransitionCanvas().Width(), 1200);
  const platform::Image third = m.TransitionCanvas();
  m.Draw(wider);
  EXPECT_EQ(m.TransitionCanvas().texture(), third.texture());
}

}  // namespace
}  // namespace quelar::scene
