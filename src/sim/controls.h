// Everything a game reads from outside it on one tick, asked through one interface: the game's
// own scene answers from the keyboard and pads, a replay answers from its record.
#pragma once

namespace quelar::sim {

class Controls {
 public:
  virtual ~Controls() = default;
  virtual bool IsFireJustPressed() = 0;
  virtual bool IsContinueJustPressed() = 0;
  virtual bool IsThrustJustPressed() = 0;
  virtual bool IsThrustJustReleased() = 0;
  virtual bool IsRetroThrustJustPressed() = 0;
  virtual bool IsRetroThrustJustReleased() = 0;
  virtual bool IsRotateRightJustPressed() = 0;
  virtual bool IsRotateRightJustReleased() = 0;
  virtual bool IsRotateLeftJustPressed() = 0;
  virtual bool IsRotateLeftJustReleased() = 0;
  virtual bool IsPauseJustPressed() = 0;
  virtual bool IsThrustPressed() = 0;
  virtual bool IsRetroThrustPressed() = 0;
  virtual bool IsRotateRightPressed() = 0;
  virtual bool IsRotateLeftPressed() = 0;
  // The window lost the focus since the previous tick.
  virtual bool FocusLost() = 0;
};

}  // namespace quelar::sim
