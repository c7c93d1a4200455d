// The window and the fixed-rate loop.
//
// RunGame opens the window (GLFW, OpenGL 3.3 core through libepoxy) and drives a Game: a fixed
// number of updates per second from an accumulator on the monotonic clock, then one draw per
// displayed frame. A frame runs the updates that are due (at most a few, so a stall does not
// spiral) and then draws the logical screen of the size Layout answers straight into the window:
// scaled with one factor and centred (letterbox), at the window's own resolution, so pictures and
// text are rasterised at the size they are shown. Vsync is on; where the driver's swap does not wait (as
// under Xvfb), the loop paces frames itself to the display's refresh rate.
//
// Driver runs the same Game on the same window and renderer for tests and benchmarks, on the
// virtual clock, one tick at a time, without pacing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/graphics.h"

namespace quelar::platform {

class Game {
 public:
  virtual ~Game() = default;
  // One tick. An error ends the loop; RunGame returns it.
  virtual Error Update() = 0;
  // One frame onto the logical screen.
  virtual void Draw(Image& screen) = 0;
  // True when a Draw now would put on screen exactly what the last Draw did. The loop then keeps
  // the frame that is shown instead of drawing it again: a still or slowly drifting screen costs
  // no pixels on the ticks where nothing moves.
  virtual bool PictureUnchanged() { return false; }
  // The logical screen size for a window of the given outside size.
  virtual void Layout(int outsideWidth, int outsideHeight, int* screenWidth, int* screenHeight) = 0;
};

// Settings that may be given before the window exists; they take effect when it opens. Out of
// full screen the window has the set size, and the player may resize it.
void SetFullscreen(bool on);
bool IsFullscreen();
void SetWindowSize(int width, int height);
void SetWindowTitle(const std::string& title);
// The desktop's clipboard as text (Ctrl+V in a text field); empty without a window or text in it.
std::string ClipboardText();
void SetClipboardText(const std::string& text);

// Frames per second measured over the last second or so.
double ActualFPS();

// Opens the game's window now, full screen if so set, rather than when RunGame starts: start-up
// work on other threads can then overlap it. Main thread only, as every window call.
Error OpenGameWindow();

// The loop's pace, which the game gives it: its own timing is the rules' (a recorded game is held
// to it).
struct LoopPace {
  int ticksPerSecond = 0;
  // Updates one frame may run; beyond them the backlog of a stall is dropped.
  int maxUpdatesPerFrame = 0;
};

// Runs the loop until the window is closed (no error) or an update fails (that error).
Error RunGame(Game& game, LoopPace pace);

// How often the window has lost the input focus (another window took it), as the ticks so far
// have seen it: a loss counts from the tick after it. A game that pauses on a loss compares it with
// the count it saw last, so that it sees a loss that came while it was not looking (during a fade)
// once, and a window that stays unfocused not again. Regaining the focus has no count of its own:
// the player decides when to go on.
uint64_t FocusLosses();

// Ends the process at once with the given status; nothing is shut down first.
[[noreturn]] void ExitNow(int status);

// Opens a hidden window with a GL context if none exists yet (tests, benchmarks). Returns an
// error when no display is available.
Error EnsureGLContext();

// The virtual clock's step per tick of the Driver: 1/60 s in whole microseconds, since the game
// reads its clock in whole microseconds (a record of a game keeps what was used), and a step that
// is not one would make two games that ought to match differ by the rounding.
constexpr int64_t DriverTick = 16'667'000;

// Drives a Game tick by tick for tests and benchmarks. Uses the virtual clock, the scripted
// keyboard and pads, and a hidden window for the GL context.
class Driver {
 public:
  explicit Driver(Game& game);
  ~Driver();
  // Runs n ticks: each advances the virtual clock by 1/60 s, refreshes the input state from the
  // scripted devices and calls Update. Stops at and returns the first error.
  Error Tick(int n = 1);
  // Runs n ticks without moving the clock: the further ticks of a frame that runs several (after
  // a slow frame), which all read the instant the frame began.
  Error TickInFrame(int n = 1);
  // Runs the Game's Draw onto the logical screen and answers its straight-alpha RGBA8 pixels.
  std::vector<uint8_t> DrawAndRead();
  // Runs Draw without reading back (benchmarks).
  void Draw();
  Image& Screen() { return screen_; }
  int ScreenWidth() const { return width_; }
  int ScreenHeight() const { return height_; }

 private:
  Game& game_;
  Image screen_;
  int width_ = 0, height_ = 0;
};

// A scripted window for tests: the focus loss is seen by the next tick like a real one.
namespace scripted_window {
void LoseFocus();
}  // namespace scripted_window

// Where the logical screen goes in a window: one scale factor (the smaller of the two ratios) and
// the offsets that centre it, leaving black bars on the two other sides.
struct Letterbox {
  double scale = 1, offsetX = 0, offsetY = 0;
};
Letterbox ComputeLetterbox(int windowWidth, int windowHeight, int screenWidth, int screenHeight);

// Writes straight-alpha RGBA8 pixels as a PNG file (screenshots in tests and tools).
Error WritePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace quelar::platform
