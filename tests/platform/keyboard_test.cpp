/*
 * Feeds key and character events into the keyboard state by hand, lets BeginTick turn them into
 * the state of one tick, and reads the queries for that tick. The state sits behind free functions
 * and is shared by the whole process, so the fixture resets it before and after each test. One
 * table replays event sequences on a single key; the other tests cover separate keys, the combined
 * Control key, typed characters and resetting.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelar::platform {
namespace {

using keyboard_internal::BeginTick;

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override { keyboard_internal::Reset(); }
  void TearDown() override { keyboard_internal::Reset(); }

  // Runs one tick and answers the key's (duration, just released) on it.
  static std::pair<int, bool> tick(Key k) {
    // The tick has to begin before the queries run, because events fed in beforehand show up only
    // through BeginTick.
    BeginTick();
    return {KeyPressDuration(k), IsKeyJustReleased(k)};
  }
};

TEST_F(Keyboard, EventsBetweenTicksGiveDurationsAndReleases) {
  using Step = std::pair<int, bool>;
  struct Case {
    const char* name;
    std::vector<std::vector<bool>> eventsBeforeTick;  // key events (down?) before each tick
    std::vector<Step> want;                           // (duration, just released) per tick
  };
  // In the first case W goes down and up before tick 1, yet tick 1 still answers duration 1, so a
  // short tap is not lost. The release is held back to tick 2, which gives (0, true), and tick 3
  // gives (0, false).
  const Case cases[] = {
      {"tap between two ticks is pressed once, then released",
       {{true, false}, {}, {}},
       {{1, false}, {0, true}, {0, false}}},
      {"held key counts up and is released on the tick it goes up",
       {{true}, {}, {}, {false}, {}},
       {{1, false}, {2, false}, {3, false}, {0, true}, {0, false}}},
      {"press, release, press between ticks is held", {{true, false, true}, {}}, {{1, false}, {2, false}}},
      {"release and press again while held keeps counting",
       {{true}, {false, true}, {}},
       {{1, false}, {2, false}, {3, false}}},
      {"tap while held still releases on the tick after",
       {{true}, {false, true, false}, {}},
       {{1, false}, {2, false}, {0, true}}},
      {"release of a key that was never down is nothing", {{false}, {}}, {{0, false}, {0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture resets only around the whole test, while the cases share Key::W.
    keyboard_internal::Reset();
    for (size_t i = 0; i < c.want.size(); i++) {
      // A case may list fewer event groups than ticks; the remaining ticks then run without new
      // events.
      if (i < c.eventsBeforeTick.size()) {
        for (bool down : c.eventsBeforeTick[i]) keyboard_internal::OnKeyEvent(Key::W, down);
      }
      EXPECT_EQ(tick(Key::W), c.want[i]) << "tick " << i + 1;
      // Must agree with the duration even on the tick of a tap, when the key is already up again.
      EXPECT_EQ(IsKeyPressed(Key::W), c.want[i].first > 0) << "tick " << i + 1;
    }
  }
}

TEST_F(Keyboard, KeysAreIndependent) {
  scripted_keyboard::Press(Key::A);
  BeginTick();
  scripted_keyboard::Tap(Key::Space);
  BeginTick();
  EXPECT_EQ(KeyPressDuration(Key::A), 2);
  EXPECT_EQ(KeyPressDuration(Key::Space), 1);
  EXPECT_EQ(KeyPressDuration(Key::D), 0);
}

TEST_F(Keyboard, ControlIsEitherSide) {
  scripted_keyboard::Press(Key::ControlLeft);
  BeginTick();
  EXPECT_EQ(KeyPressDuration(Key::Control), 1);
  // Switching sides without a tick between them keeps Control held.
  scripted_keyboard::Press(Key::ControlRight);
  // The right side is already down here, so Control is never fully up during the switch.
  scripted_keyboard::Release(Key::ControlLeft);
  BeginTick();
  EXPECT_EQ(KeyPressDuration(Key::Control), 2);
  EXPECT_FALSE(IsKeyJustReleased(Key::Control));
  // The left key reports its own release although the combined key stays held.
  EXPECT_TRUE(IsKeyJustReleased(Key::ControlLeft));
  scripted_keyboard::Release(Key::ControlRight);
  BeginTick();
  EXPECT_FALSE(IsKeyPressed(Key::Control));
  EXPECT_TRUE(IsKeyJustReleased(Key::Control));

  // A quick Ctrl tap on the right side alone.
  scripted_keyboard::Tap(Key::ControlRight);
  BeginTick();
  EXPECT_EQ(KeyPressDuration(Key::Control), 1);
}

TEST_F(Keyboard, TypedCharactersBelongToOneTick) {
  scripted_keyboard::Type(U"ab");
  keyboard_internal::OnChar(U'é');
  std::vector<char32_t> got;
  AppendInputChars(&got);
  EXPECT_TRUE(got.empty()) << "characters appear only once a tick begins";

  BeginTick();
  // The leading x shows that characters are appended to the vector and do not replace its
  // contents.
  got = {U'x'};
  AppendInputChars(&got);
  EXPECT_EQ(std::u32string(got.begin(), got.end()), U"xabé");

  BeginTick();
  got.clear();
  AppendInputChars(&got);
  EXPECT_TRUE(got.empty());
}

TEST_F(Keyboard, ResetForgetsHeldKeysAndPendingEvents) {
  scripted_keyboard::Press(Key::S);
  BeginTick();
  scripted_keyboard::Tap(Key::C);
  scripted_keyboard::Type(U"q");
  // S is held here, and the tap of C and the character are still waiting for a tick. Forgetting S
  // is not a release, so the next tick must not report one.
  keyboard_internal::Reset();
  BeginTick();
  EXPECT_EQ(KeyPressDuration(Key::S), 0);
  EXPECT_FALSE(IsKeyJustReleased(Key::S));
  EXPECT_EQ(KeyPressDuration(Key::C), 0);
  std::vector<char32_t> got;
  AppendInputChars(&got);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace quelar::platform
