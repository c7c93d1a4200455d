// The chosen gamepad and, for a pad without the standard layout, the mapping the player builds
// on the configuration screen: a raw button or one direction of a raw axis per virtual button.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/gamepad.h"

namespace quelar::input {

// The ten buttons the game reads from any pad, in value order.
enum virtualGamepadButton : int {
  virtualGamepadButtonLeft = 0,
  virtualGamepadButtonRight = 1,
  virtualGamepadButtonUp = 2,
  virtualGamepadButtonDown = 3,
  virtualGamepadButtonButtonA = 4,
  virtualGamepadButtonButtonB = 5,
  virtualGamepadButtonFrontLeft = 6,
  virtualGamepadButtonFrontRight = 7,
  virtualGamepadButtonFrontBottomLeft = 8,
  virtualGamepadButtonFrontBottomRight = 9,
};

inline constexpr std::array<virtualGamepadButton, 10> VirtualGamepadButtons = {
    virtualGamepadButtonLeft,
    virtualGamepadButtonRight,
    virtualGamepadButtonUp,
    virtualGamepadButtonDown,
    virtualGamepadButtonButtonA,
    virtualGamepadButtonButtonB,
    virtualGamepadButtonFrontLeft,
    virtualGamepadButtonFrontRight,
    virtualGamepadButtonFrontBottomLeft,
    virtualGamepadButtonFrontBottomRight,
};

// The standard-layout button that stands for b.
int StandardGamepadButton(virtualGamepadButton b);

// Stops the program: only a programming error gets here.
[[noreturn]] void notReached();

// One direction of a raw axis.
struct axis {
  int id = 0;
  bool positive = false;
  bool operator==(const axis&) const = default;
  auto operator<=>(const axis&) const = default;
};

class gamepadConfig {
 public:
  void SetGamepadID(platform::GamepadID id);
  // Forgets the pad; its mapping and the axes' resting values stay.
  void ResetGamepadID();
  bool IsGamepadIDInitialized() const { return gamepadIDInitialized; }
  platform::GamepadID GamepadID() const { return gamepadID; }
  // True when the chosen pad has no standard layout and so needs a mapping.
  bool NeedsConfiguration() const;
  // Whether the chosen pad is plugged in on this tick.
  bool IsGamepadConnected() const;

  // b held on this tick / pressed on this tick. A pad must be chosen.
  bool IsButtonPressed(virtualGamepadButton b);
  bool IsButtonJustPressed(virtualGamepadButton b);
  // Start pressed on this tick. Only a pad with the standard layout has a Start the game knows;
  // false for others and when no pad is chosen.
  bool IsStartJustPressed() const;

  // Forgets every assignment; the resting values of the axes stay.
  void Reset();
  // Gives b the raw button pressed on this tick, or else an axis direction pushed away from its
  // resting value, if one is free. True when b got one on this call.
  bool Scan(virtualGamepadButton b);
  // What b is assigned to ("Button 3", "Axis 1-"), empty when nothing.
  std::string ButtonName(virtualGamepadButton b);

 private:
  void initializeIfNeeded();
  bool isStandard() const;

  platform::GamepadID gamepadID = 0;
  bool gamepadIDInitialized = false;

  std::map<virtualGamepadButton, int> buttons;
  std::map<virtualGamepadButton, axis> axes;
  std::set<int> assignedButtons;
  std::set<axis> assignedAxes;
  // Recorded once, the first time a pad without the standard layout is asked, and kept for the
  // rest of the run whatever pad is chosen later.
  std::optional<std::map<int, double>> defaultAxesValues;
};

}  // namespace quelar::input
