// A pad without the standard layout, from its first press on the title through the
// configuration screen (cancelled twice, then completed) into a game that it plays.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "pad_game.h"
#include "scene/resources.h"
#include "sim/loop.h"

namespace quelar::gamepadtest {
namespace {

using namespace input;

constexpr platform::GamepadID kPad = 2;
constexpr int kChooser = 6;  // the raw button that chooses the pad on the title
constexpr int kTrigger = 3;  // a raw axis that rests fully negative

struct Assignment {
  virtualGamepadButton button;
  bool axis;
  int number;
  double value;
  const char* name;
};
// The player's presses for the ten virtual buttons, in the order the screen asks for them.
constexpr std::array<Assignment, 10> kAssignments = {{
    {virtualGamepadButtonLeft, false, 1, 1, "Button 1"},
    {virtualGamepadButtonRight, true, 0, 1, "Axis 0+"},
    {virtualGamepadButtonUp, false, 0, 1, "Button 0"},
    {virtualGamepadButtonDown, true, 1, 1, "Axis 1+"},
    {virtualGamepadButtonButtonA, false, 2, 1, "Button 2"},
    {virtualGamepadButtonButtonB, false, 3, 1, "Button 3"},
    {virtualGamepadButtonFrontLeft, true, 0, -1, "Axis 0-"},
    {virtualGamepadButtonFrontRight, false, 4, 1, "Button 4"},
    {virtualGamepadButtonFrontBottomLeft, true, kTrigger, 1, "Axis 3+"},
    {virtualGamepadButtonFrontBottomRight, false, 5, 1, "Button 5"},
}};

double restOf(int axis) { return axis == kTrigger ? -1 : 0; }

void apply(const Assignment& a, bool on) {
  if (a.axis) {
    pad::SetAxis(kPad, a.number, on ? a.value : restOf(a.number));
  } else {
    pad::SetButton(kPad, a.number, on);
  }
}

// Pixels near white in the band of n characters of the arcade face whose baseline is y.
int whiteInLine(const std::vector<uint8_t>& px, int y, int n) {
  int count = 0;
  for (int yy = std::max(0, y - scene::fontSize); yy < std::min(700, y); yy++) {
    for (int xx = 16; xx < std::min(1100, 16 + n * scene::fontSize); xx++) {
      const uint8_t* p = &px[(static_cast<size_t>(yy) * 1100 + xx) * 4];
      count += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
  }
  return count;
}

class Configuration : public PadGame {
 protected:
  void SetUp() override {
    PadGame::SetUp();
    if (HasFatalFailure()) return;
    pad::Connect(kPad, 12, 4, false);
    pad::SetAxis(kPad, kTrigger, -1);
    Tick();
  }

  // The first press on the title chooses the pad and opens the configuration screen; the fade
  // runs, the press held all through it.
  void ChooseOnTitle() {
    pad::SetButton(kPad, kChooser, true);
    Tick();
    ASSERT_EQ(Config().GamepadID(), kPad);
    ASSERT_TRUE(Config().NeedsConfiguration());
    ASSERT_NO_FATAL_FAILURE(FinishFade("GamepadScene"));
    pad::SetButton(kPad, kChooser, false);
  }

  // Presses for assignments [from, to), one tick each; each is let go on the next tick.
  void Assign(size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      const Assignment& a = kAssignments[i];
      SCOPED_TRACE(a.name);
      apply(a, true);
      Tick();
      EXPECT_EQ(Config().ButtonName(a.button), a.name);
      apply(a, false);
    }
  }

  // Escape on the keyboard: the pad is forgotten and a fresh title fades in with its music
  // restarted.
  void CancelWithEscape() {
    int64_t before = LetMarsPlay();
    kb::Tap(Key::Escape);
    Tick();
    EXPECT_FALSE(Config().IsGamepadIDInitialized());
    EXPECT_TRUE(audio::PlayerFor("Mars.ogg")->IsPlaying());
    EXPECT_LT(audio::PlayerFor("Mars.ogg")->Position(), before) << "Mars.ogg starts over";
    ASSERT_NO_FATAL_FAILURE(FinishFade("TitleScene"));
  }
};

TEST_F(Configuration, PadIsConfiguredOnItsOwnScreenThenFiresAndThrustsInAGame) {
  pad::SetButton(kPad, kChooser, true);
  Tick();
  ASSERT_EQ(Config().GamepadID(), kPad);
  ASSERT_EQ(NextKind(), "GamepadScene") << "the first press opens the configuration, no game";

  // Nothing is taken while the screen fades in: a tap and a stick push during the fade, and a
  // press still held when it ends.
  pad::SetButton(kPad, kChooser, false);
  Tick(5);
  pad::SetButton(kPad, 4, true);
  Tick();
  pad::SetButton(kPad, 4, false);
  pad::SetAxis(kPad, 0, 1);
  Tick();
  pad::SetAxis(kPad, 0, 0);
  pad::SetButton(kPad, 1, true);
  Tick(scene::transitionMaxCount - 7);
  ASSERT_EQ(CurrentKind(), "GamepadScene");
  ASSERT_EQ(Manager().TransitionCount(), 0);
  Tick(3);  // the screen asks for Left; button 1 is held, the trigger rests at -1
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonLeft), "");
  pad::SetButton(kPad, 1, false);
  Tick();
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonLeft), "");

  // A fresh press is taken once: held on, and pressed again, it gives Right nothing.
  pad::SetButton(kPad, 1, true);
  Tick();
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonLeft), "Button 1");
  Tick(3);
  pad::SetButton(kPad, 1, false);
  Tick();
  pad::SetButton(kPad, 1, true);
  Tick();
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonRight), "");
  pad::SetButton(kPad, 1, false);
  Tick();

  // The pad's own buttons cannot cancel; Escape does, and the pad is forgotten.
  for (int b = 6; b < 12; b++) pad::SetButton(kPad, b, true);
  Tick();
  for (int b = 6; b < 12; b++) pad::SetButton(kPad, b, false);
  ASSERT_EQ(NextKind(), "none");
  ASSERT_EQ(Config().ButtonName(virtualGamepadButtonRight), "Button 6");
  CancelWithEscape();

  // Chosen again, it starts from an empty mapping. This time all ten are set, and Escape during
  // the last second still cancels.
  ASSERT_NO_FATAL_FAILURE(ChooseOnTitle());
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonLeft), "");
  EXPECT_EQ(Config().ButtonName(virtualGamepadButtonRight), "");
  Tick();
  Assign(0, 5);

  // All ten lines are on the screen with their labels, the finished ones in capitals.
  auto px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "gamepad-configuration");
  const int line = static_cast<int>(scene::arcadeFont.LineHeight());
  const int top = 16 + scene::fontSize;
  testsupport::ExpectTextBand(px, 16, top, 21, scene::fontSize, {255, 255, 255}, "heading");
  const char* labels[] = {"ROTATE LEFT:", "ROTATE RIGHT:", "THRUST:",       "RETRO THRUST:", "FIRE:",
                          "CONTINUE:",    "ROTATE LEFT:",  "ROTATE RIGHT:", "RETRO THRUST:", "THRUST:"};
  for (int i = 0; i < 10; i++) {
    int y = top + (4 + i) * line;
    SCOPED_TRACE(labels[i]);
    ASSERT_LE(y, 700) << "the line is below the screen";
    int n = static_cast<int>(std::strlen(labels[i]));
    EXPECT_GT(whiteInLine(px, y, n), n * scene::fontSize / 2);
  }
  testsupport::ExpectTextBand(px, 16 + 14 * scene::fontSize, top + 4 * line, 8, scene::fontSize, {255, 255, 255},
                              "BUTTON 1 after ROTATE LEFT");
  EXPECT_LT(whiteInLine(px, top + 16 * line, 3), 10) << "no OK! before the tenth";

  Assign(5, 10);
  Tick(30);
  CancelWithEscape();

  // The third time it is finished: the screen stays one second, then the title comes back.
  ASSERT_NO_FATAL_FAILURE(ChooseOnTitle());
  Tick();
  Assign(0, 10);
  Tick(sim::ticksPerSecond - 1);
  EXPECT_EQ(NextKind(), "none");
  px = driver->DrawAndRead();
  testsupport::SaveScreenshot(px, "gamepad-configuration-done");
  testsupport::ExpectTextBand(px, 16, top + 16 * line, 3, scene::fontSize, {255, 255, 255}, "OK!");
  int64_t before = LetMarsPlay();
  Tick();
  EXPECT_TRUE(audio::PlayerFor("Mars.ogg")->IsPlaying());
  EXPECT_LT(audio::PlayerFor("Mars.ogg")->Position(), before) << "Mars.ogg starts over";
  ASSERT_NO_FATAL_FAILURE(FinishFade("TitleScene"));
  EXPECT_TRUE(Config().IsGamepadIDInitialized());

  // The mapped pad starts a game with its fire button, then fires, thrusts, retro-thrusts on its
  // trigger and turns on its stick.
  pad::SetButton(kPad, 2, true);
  Tick();
  ASSERT_NO_FATAL_FAILURE(FinishFade("game"));
  pad::SetButton(kPad, 2, false);
  Tick();
  auto* playing = InGame();
  ASSERT_NE(playing, nullptr) << "no game is being played";
  auto& g = *playing;
  auto& ship = *g.world->Spaceship;
  size_t bullets = g.world->lasers.size();
  pad::SetButton(kPad, 2, true);
  Tick();
  EXPECT_EQ(g.world->lasers.size(), bullets + 1);
  pad::SetButton(kPad, 2, false);
  pad::SetButton(kPad, 5, true);
  Tick();
  EXPECT_TRUE(ship.ThrustActivated);
  pad::SetButton(kPad, 5, false);
  Tick();
  EXPECT_FALSE(ship.ThrustActivated);
  pad::SetAxis(kPad, kTrigger, 1);
  Tick();
  EXPECT_TRUE(ship.RetroThrust);
  pad::SetAxis(kPad, kTrigger, -1);
  pad::SetAxis(kPad, 0, 0.9);
  Tick();
  EXPECT_FALSE(ship.RetroThrust);
  EXPECT_TRUE(ship.Rotation->right);
  pad::SetAxis(kPad, 0, 0);
  Tick();
  EXPECT_FALSE(ship.Rotation->right);
}

}  // namespace
}  // namespace quelar::gamepadtest
