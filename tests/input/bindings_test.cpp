// The key bindings: what a key pressed for an action does to the others, and the key lines of the
// settings file.
#include "input/bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quelar::input {
namespace {

using platform::Key;
using Keys = std::vector<Key>;

TEST(Bindings, APressedKeyIsBoundSwappedMovedOrRefused) {
  struct Case {
    const char* what;
    Action action;
    size_t slot;
    Key key;
    BindOutcome::Kind kind;
    Keys mine, theirs;  // the action's keys after, and the other action's (continue or thrust)
  } cases[] = {
      {"a free key", Action::Fire, 0, Key::F, BindOutcome::Bound, {Key::F}, {Key::C}},
      {"a free key in the empty second place",
       Action::Fire,
       1,
       Key::F,
       BindOutcome::Bound,
       {Key::Space, Key::F},
       {Key::C}},
      {"continue's key onto fire's", Action::Fire, 0, Key::C, BindOutcome::Swapped, {Key::C}, {Key::Space}},
      {"continue's only key, with nothing to give back",
       Action::Fire,
       1,
       Key::C,
       BindOutcome::Refused,
       {Key::Space},
       {Key::C}},
      {"one of thrust's two keys into fire's empty place",
       Action::Fire,
       1,
       Key::W,
       BindOutcome::Moved,
       {Key::Space, Key::W},
       {Key::ArrowUp}},
      {"M keeps muting", Action::Fire, 0, Key::M, BindOutcome::NotAllowed, {Key::Space}, {Key::C}},
      {"Control keeps its chords", Action::Fire, 0, Key::ControlRight, BindOutcome::NotAllowed, {Key::Space}, {Key::C}},
      {"its own key", Action::Fire, 0, Key::Space, BindOutcome::Unchanged, {Key::Space}, {Key::C}},
      {"O stays the title's options", Action::Fire, 0, Key::O, BindOutcome::TitleKey, {Key::Space}, {Key::C}},
      {"Q stays the title's quit", Action::Fire, 1, Key::Q, BindOutcome::TitleKey, {Key::Space}, {Key::C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bindings b;
    BindOutcome o = b.Bind(c.action, c.slot, c.key);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(b.Keys(c.action), c.mine);
    const Action other = c.key == Key::W ? Action::Thrust : Action::Continue;
    EXPECT_EQ(b.Keys(other), c.theirs);
    if (c.kind == BindOutcome::Swapped) {
      EXPECT_EQ(o.given, Key::Space);
    }
  }
}

// Whatever the player presses wherever, every action keeps a key and no key plays two actions.
TEST(Bindings, NoSequenceOfPressesLeavesAnActionWithoutAKey) {
  std::mt19937 rng(21);
  Bindings b;
  for (int i = 0; i < 2000; i++) {
    auto a = static_cast<Action>(rng() % kActionCount);
    auto k = static_cast<Key>(rng() % static_cast<unsigned>(Key::Count));
    if (rng() % 10 == 0) {
      b.ClearSecond(a);
    } else {
      b.Bind(a, rng() % 2, k);
    }
    std::vector<Key> seen;
    for (size_t j = 0; j < kActionCount; j++) {
      const Keys& keys = b.Keys(static_cast<Action>(j));
      ASSERT_GE(keys.size(), 1u);
      ASSERT_LE(keys.size(), kKeysPerAction);
      for (Key key : keys) {
        ASSERT_TRUE(CanBind(key));
        ASSERT_FALSE(static_cast<Action>(j) == Action::Fire && IsTitleKey(key)) << "fire took O or Q";
        ASSERT_EQ(std::count(seen.begin(), seen.end(), key), 0) << "a key plays two actions";
        seen.push_back(key);
      }
    }
  }
}

TEST(Bindings, KeyLinesNameKeysByTheirPlace) {
  struct Case {
    const char* line;
    Keys keys;
  } cases[] = {
      {"KeyW", {Key::W}},
      {"Semicolon ArrowUp", {Key::Semicolon, Key::ArrowUp}},
      {"Numpad5", {Key::Numpad5}},
      {"KeyM", {}},
      {"ControlLeft", {}},
      {"KeyW KeyW", {}},
      {"KeyW KeyA KeyS", {}},
      {"w", {}},
      {"Banana", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseKeyLine(c.line), c.keys) << c.line;

  Bindings b;
  EXPECT_EQ(b.Line(Action::Thrust), "") << "the default needs no line";
  b.Bind(Action::Thrust, 1, Key::Semicolon);
  EXPECT_EQ(b.Line(Action::Thrust), "KeyW Semicolon");
  Bindings back;
  std::array<std::string, kActionCount> lines;
  lines[static_cast<size_t>(Action::Thrust)] = b.Line(Action::Thrust);
  back.Load(lines, nullptr);
  EXPECT_EQ(back, b);

  // A hand-written line that gives fire a key of the title's gives fire its default.
  lines[static_cast<size_t>(Action::Fire)] = "KeyO";
  std::vector<std::string> problems;
  back.Load(lines, &problems);
  EXPECT_EQ(back.Keys(Action::Fire), Keys{Key::Space});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "key-fire: KeyO stays the title's; using its default keys");
}

// Fire starts a game on the title, where O opens the options and Q quits: fire never gets either,
// not even given back by a swap, so the options stay within reach of the keyboard.
TEST(Bindings, FireNeverTakesTheTitlesKeys) {
  Bindings b;
  ASSERT_EQ(b.Bind(Action::Thrust, 1, Key::O).kind, BindOutcome::Bound);
  BindOutcome o = b.Bind(Action::Thrust, 1, Key::Space);  // fire's key, for the place O holds
  EXPECT_EQ(o.kind, BindOutcome::TitleKey);
  EXPECT_EQ(b.Keys(Action::Fire), Keys{Key::Space});
  EXPECT_EQ(b.Keys(Action::Thrust), (Keys{Key::W, Key::O}));
  EXPECT_EQ(b.Bind(Action::Thrust, 0, Key::Space).kind, BindOutcome::Swapped) << "W goes to fire";
  EXPECT_EQ(b.Keys(Action::Fire), Keys{Key::W});
}

}  // namespace
}  // namespace quelar::input
