/*
 * Answers whether a virtual button is held or newly pressed on the chosen pad, by one of two
 * routes. A pad with the standard layout is read through fixed button numbers and its left stick;
 * another pad goes through the mapping that Scan builds, one virtual button at a time.
 * SetGamepadID has to come first, since Scan, ButtonName and the two button queries stop the
 * program without a pad. On the mapped route initializeIfNeeded records where the axes rest, and
 * Scan compares against that.
 */
#include "input/gamepad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quelar::input {
namespace {

// Past this a stick counts as a held direction on a standard pad.
constexpr double kStickThreshold = 0.7;
// A raw axis counts as pushed from this far out to the end of its range...
constexpr double kAxisPushed = 0.75;
// ...and, for a scan, only when this far from where it rests.
constexpr double kAxisRestMargin = 0.25;

// Both ends are checked, so a reading outside -1 to 1 counts as no push.
bool pushedPositive(double v) { return kAxisPushed <= v && v <= 1; }
bool pushedNegative(double v) { return -1 <= v && v <= -kAxisPushed; }
// An axis resting at -1 has to rise above -0.75 to count, so Scan can give out only its positive
// direction.
bool awayFromRest(double v, double rest) { return v < rest - kAxisRestMargin || v > rest + kAxisRestMargin; }

bool isConnected(platform::GamepadID id) {
  std::vector<platform::GamepadID> ids;
  platform::AppendGamepadIDs(&ids);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void checkButton(virtualGamepadButton b) {
  if (b < virtualGamepadButtonLeft || b > virtualGamepadButtonFrontBottomRight) notReached();
}

}  // namespace

void notReached() {
  std::fputs("not reached\n", stderr);
  std::abort();
}

// The standard layout numbers its d-pad up, down, left, right from 12, while the enum starts with
// left and right, so b plus an offset would not do.
int StandardGamepadButton(virtualGamepadButton b) {
  switch (b) {
    case virtualGamepadButtonLeft:
      return 14;
    case virtualGamepadButtonRight:
      return 15;
    case virtualGamepadButtonUp:
      return 12;
    case virtualGamepadButtonDown:
      return 13;
    case virtualGamepadButtonButtonA:
      return 0;
    case virtualGamepadButtonButtonB:
      return 1;
    case virtualGamepadButtonFrontLeft:
      return 4;
    case virtualGamepadButtonFrontRight:
      return 5;
    case virtualGamepadButtonFrontBottomLeft:
      return 6;
    case virtualGamepadButtonFrontBottomRight:
      return 7;
  }
  notReached();
}

void gamepadConfig::SetGamepadID(platform::GamepadID id) {
  gamepadID = id;
  gamepadIDInitialized = true;
}

void gamepadConfig::ResetGamepadID() {
  gamepadID = 0;
  gamepadIDInitialized = false;
}

bool gamepadConfig::isStandard() const { return platform::IsStandardGamepadLayoutAvailable(gamepadID); }

bool gamepadConfig::NeedsConfiguration() const { return !isStandard(); }

bool gamepadConfig::IsGamepadConnected() const { return gamepadIDInitialized && isConnected(gamepadID); }

void gamepadConfig::initializeIfNeeded() {
  if (!gamepadIDInitialized) notReached();
  if (isStandard()) return;
  if (defaultAxesValues) return;
  // The resting values are taken once for the whole run: a pad that has been unplugged would
  // leave them empty, and every pad chosen later would then count an axis resting at -1 as
  // pushed.
  if (!isConnected(gamepadID)) return;
  // Set before an axis is read, so a pad with no axes also counts as recorded and is not asked
  // again.
  defaultAxesValues.emplace();
  int n = platform::GamepadAxisCount(gamepadID);
  for (int a = 0; a < n; a++) (*defaultAxesValues)[a] = platform::GamepadAxisValue(gamepadID, a);
}

// The taken sets must go along with the mapping: Scan only adds to them, so clearing them here is
// what frees raw inputs for assignment again.
void gamepadConfig::Reset() {
  buttons.clear();
  axes.clear();
  assignedButtons.clear();
  assignedAxes.clear();
}

// Meant to be called tick after tick until it returns true: each call first drops b's assignment,
// so one more call after a success would lose it. Buttons are tried before axes.
bool gamepadConfig::Scan(virtualGamepadButton b) {
  if (!gamepadIDInitialized) notReached();
  checkButton(b);
  initializeIfNeeded();

  // The raw button or axis direction b had stays taken: it is not offered to b again.
  buttons.erase(b);
  axes.erase(b);

  int nButtons = platform::GamepadButtonCount(gamepadID);
  for (int raw = 0; raw < nButtons; raw++) {
    if (assignedButtons.contains(raw)) continue;
    // Only the first tick of a press counts, so a button still held from before is not picked up
    // for the next virtual button.
    if (platform::GamepadButtonPressDuration(gamepadID, raw) != 1) continue;
    buttons[b] = raw;
    assignedButtons.insert(raw);
    return true;
  }

  int nAxes = platform::GamepadAxisCount(gamepadID);
  for (int a = 0; a < nAxes; a++) {
    double v = platform::GamepadAxisValue(gamepadID, a);
    // Used for an axis with no recorded resting value, as when a later pad has more axes than the
    // recorded one.
    double rest = 0;
    if (defaultAxesValues) {
      auto it = defaultAxesValues->find(a);
      if (it != defaultAxesValues->end()) rest = it->second;
    }
    if (!awayFromRest(v, rest)) continue;
    for (bool positive : {true, false}) {
      axis dir{a, positive};
      if (!(positive ? pushedPositive(v) : pushedNegative(v))) continue;
      if (assignedAxes.contains(dir)) continue;
      axes[b] = dir;
      assignedAxes.insert(dir);
      return true;
    }
  }
  return false;
}

bool gamepadConfig::IsButtonPressed(virtualGamepadButton b) {
  if (!gamepadIDInitialized) notReached();
  checkButton(b);
  if (isStandard()) {
    if (platform::IsStandardGamepadButtonPressed(gamepadID, StandardGamepadButton(b))) return true;
    // The left stick doubles the d-pad, except upward: Up falls to the default and answers false,
    // leaving it to button 12.
    switch (b) {
      case virtualGamepadButtonLeft:
        return platform::StandardGamepadAxisValue(gamepadID, 0) < -kStickThreshold;
      case virtualGamepadButtonRight:
        return platform::StandardGamepadAxisValue(gamepadID, 0) > kStickThreshold;
      case virtualGamepadButtonDown:
        return platform::StandardGamepadAxisValue(gamepadID, 1) > kStickThreshold;
      default:
        return false;
    }
  }

  initializeIfNeeded();
  // Scan clears b from both maps before it fills one, so b is in at most one of them.
  if (auto it = buttons.find(b); it != buttons.end()) {
    return platform::IsGamepadButtonPressed(gamepadID, it->second);
  }
  if (auto it = axes.find(b); it != axes.end()) {
    double v = platform::GamepadAxisValue(gamepadID, it->second.id);
    return it->second.positive ? pushedPositive(v) : pushedNegative(v);
  }
  return false;
}

// Looks at buttons alone on either route; a stick or axis push gets its edge from Input::Update,
// which counts the ticks IsButtonPressed holds.
bool gamepadConfig::IsButtonJustPressed(virtualGamepadButton b) {
  if (!gamepadIDInitialized) notReached();
  checkButton(b);
  if (isStandard()) {
    return platform::StandardGamepadButtonPressDuration(gamepadID, StandardGamepadButton(b)) == 1;
  }
  initializeIfNeeded();
  // An axis direction has no press duration, so it never counts as pressed on this tick.
  auto it = buttons.find(b);
  return it != buttons.end() && platform::GamepadButtonPressDuration(gamepadID, it->second) == 1;
}

// Checks for a pad itself instead of stopping the program, as Input::IsPauseJustPressed asks
// without checking that one is chosen.
bool gamepadConfig::IsStartJustPressed() const {
  constexpr int standardStart = 9;
  return gamepadIDInitialized && isStandard() &&
         platform::StandardGamepadButtonPressDuration(gamepadID, standardStart) == 1;
}

std::string gamepadConfig::ButtonName(virtualGamepadButton b) {
  if (!gamepadIDInitialized) notReached();
  checkButton(b);
  initializeIfNeeded();
  if (isStandard()) return "";
  char text[32];
  if (auto it = buttons.find(b); it != buttons.end()) {
    std::snprintf(text, sizeof text, "Button %d", it->second);
    return text;
  }
  if (auto it = axes.find(b); it != axes.end()) {
    std::snprintf(text, sizeof text, "Axis %d%c", it->second.id, it->second.positive ? '+' : '-');
    return text;
  }
  return "";
}

}  // namespace quelar::input
