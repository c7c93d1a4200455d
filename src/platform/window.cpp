// GLFW window, the fixed-rate loop and the test driver.
#include "platform/window.h"

#include <epoxy/gl.h>
// epoxy provides the GL declarations; GLFW must not pull in a second set.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/gamepad.h"
#include "platform/gl_internal.h"
#include "platform/keyboard.h"
#include "platform/log.h"

namespace quelar::platform {

namespace {

constexpr int kDefaultWidth = 1100, kDefaultHeight = 700;

// What the module keeps between calls. The window and GLFW are used from the main thread only.
struct WindowModule {
  GLFWwindow* window = nullptr;
  bool glfwTried = false, glfwUp = false;
  std::string lastGLFWError;
  bool contextAlive = false;

  bool wantFullscreen = false;
  bool isFullscreen = false;
  int windowedWidth = kDefaultWidth, windowedHeight = kDefaultHeight;
  std::string title = "Quelar";
  double actualFPS = 0;
  bool leftControl = false, rightControl = false;
  // A focus loss waits here for the next tick, which counts it.
  bool focusLostPending = false;
  uint64_t focusLosses = 0;
  // The window system lost what the window showed (uncovered, remapped): the next tick draws it
  // again even if the game's picture has not changed.
  bool windowDamaged = false;
};

// Never destroyed: images held by statics ask it whether the context lives while the process
// exits.
WindowModule& state() {
  static auto* m = new WindowModule();
  return *m;
}

void OnGLFWError(int code, const char* message) {
  state().lastGLFWError = message ? message : ("error " + std::to_string(code));
}

Error GLFWError(const std::string& what) {
  return Error("glfw: " + what + (state().lastGLFWError.empty() ? "" : ": " + state().lastGLFWError));
}

Error InitGLFW() {
  if (!state().glfwTried) {
    state().glfwTried = true;
    glfwSetErrorCallback(OnGLFWError);
    state().glfwUp = glfwInit() == GLFW_TRUE;
    if (state().glfwUp) gamepad_internal::OnGLFWReady();
  }
  if (!state().glfwUp) return GLFWError("cannot initialise");
  return Error();
}

void MarkContextGone() { state().contextAlive = false; }

Error OpenWindow(bool visible) {
  if (Error e = InitGLFW()) return e;
  if (state().window) {
    if (visible && !glfwGetWindowAttrib(state().window, GLFW_VISIBLE)) glfwShowWindow(state().window);
    glfwMakeContextCurrent(state().window);
    return Error();
  }
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // No depth or stencil: even-odd fills into the window manage without (see graphics.cpp), and
  // a window-sized stencil would cost memory.
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  // The class the desktop entry's StartupWMClass names, so docks match the window to it.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quelar");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quelar");
  // A window that is to be full screen opens so at once: a windowed frame first would show as a
  // jump, and costs a second reconfiguration of the framebuffer.
  GLFWmonitor* monitor = nullptr;
  const GLFWvidmode* mode = nullptr;
  if (visible && state().wantFullscreen) {
    monitor = glfwGetPrimaryMonitor();
    mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  }
  if (mode) {
    glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
    state().window = glfwCreateWindow(mode->width, mode->height, state().title.c_str(), monitor, nullptr);
    state().isFullscreen = state().window != nullptr;
  } else {
    state().window =
        glfwCreateWindow(state().windowedWidth, state().windowedHeight, state().title.c_str(), nullptr, nullptr);
  }
  if (!state().window) return GLFWError("cannot open a window with an OpenGL 3.3 core context");
  glfwMakeContextCurrent(state().window);
  state().contextAlive = true;
  // Images held by statics outlive the context at exit; from here on they skip GL deletes.
  std::atexit(MarkContextGone);
  return Error();
}

// The keys past the letters, digits and the ones the game always knew.
constexpr std::pair<int, Key> kMoreKeys[] = {
    {GLFW_KEY_MINUS, Key::Minus},
    {GLFW_KEY_EQUAL, Key::Equal},
    {GLFW_KEY_LEFT_BRACKET, Key::BracketLeft},
    {GLFW_KEY_RIGHT_BRACKET, Key::BracketRight},
    {GLFW_KEY_BACKSLASH, Key::Backslash},
    {GLFW_KEY_SEMICOLON, Key::Semicolon},
    {GLFW_KEY_APOSTROPHE, Key::Quote},
    {GLFW_KEY_GRAVE_ACCENT, Key::Backquote},
    {GLFW_KEY_COMMA, Key::Comma},
    {GLFW_KEY_PERIOD, Key::Period},
    {GLFW_KEY_SLASH, Key::Slash},
    {GLFW_KEY_WORLD_1, Key::IntlBackslash},
    {GLFW_KEY_WORLD_2, Key::IntlBackslash},
    {GLFW_KEY_INSERT, Key::Insert},
    {GLFW_KEY_DELETE, Key::Delete},
    {GLFW_KEY_HOME, Key::Home},
    {GLFW_KEY_END, Key::End},
    {GLFW_KEY_PAGE_UP, Key::PageUp},
    {GLFW_KEY_PAGE_DOWN, Key::PageDown},
    {GLFW_KEY_CAPS_LOCK, Key::CapsLock},
    {GLFW_KEY_SCROLL_LOCK, Key::ScrollLock},
    {GLFW_KEY_NUM_LOCK, Key::NumLock},
    {GLFW_KEY_PRINT_SCREEN, Key::PrintScreen},
    {GLFW_KEY_PAUSE, Key::Pause},
    {GLFW_KEY_F1, Key::F1},
    {GLFW_KEY_F2, Key::F2},
    {GLFW_KEY_F3, Key::F3},
    {GLFW_KEY_F4, Key::F4},
    {GLFW_KEY_F5, Key::F5},
    {GLFW_KEY_F6, Key::F6},
    {GLFW_KEY_F7, Key::F7},
    {GLFW_KEY_F8, Key::F8},
    {GLFW_KEY_F9, Key::F9},
    {GLFW_KEY_F10, Key::F10},
    {GLFW_KEY_F11, Key::F11},
    {GLFW_KEY_F12, Key::F12},
    {GLFW_KEY_KP_0, Key::Numpad0},
    {GLFW_KEY_KP_1, Key::Numpad1},
    {GLFW_KEY_KP_2, Key::Numpad2},
    {GLFW_KEY_KP_3, Key::Numpad3},
    {GLFW_KEY_KP_4, Key::Numpad4},
    {GLFW_KEY_KP_5, Key::Numpad5},
    {GLFW_KEY_KP_6, Key::Numpad6},
    {GLFW_KEY_KP_7, Key::Numpad7},
    {GLFW_KEY_KP_8, Key::Numpad8},
    {GLFW_KEY_KP_9, Key::Numpad9},
    {GLFW_KEY_KP_DECIMAL, Key::NumpadDecimal},
    {GLFW_KEY_KP_DIVIDE, Key::NumpadDivide},
    {GLFW_KEY_KP_MULTIPLY, Key::NumpadMultiply},
    {GLFW_KEY_KP_SUBTRACT, Key::NumpadSubtract},
    {GLFW_KEY_KP_ADD, Key::NumpadAdd},
    {GLFW_KEY_KP_EQUAL, Key::NumpadEqual},
    {GLFW_KEY_LEFT_SUPER, Key::MetaLeft},
    {GLFW_KEY_RIGHT_SUPER, Key::MetaRight},
    {GLFW_KEY_MENU, Key::ContextMenu},
};

std::pair<bool, Key> MapKey(int k) {
  if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z) return {true, static_cast<Key>(static_cast<int>(Key::A) + (k - GLFW_KEY_A))};
  if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9) {
    return {true, static_cast<Key>(static_cast<int>(Key::Digit0) + (k - GLFW_KEY_0))};
  }
  switch (k) {
    case GLFW_KEY_SPACE:
      return {true, Key::Space};
    case GLFW_KEY_ENTER:
      return {true, Key::Enter};
    case GLFW_KEY_KP_ENTER:
      return {true, Key::Enter};
    case GLFW_KEY_ESCAPE:
      return {true, Key::Escape};
    case GLFW_KEY_BACKSPACE:
      return {true, Key::Backspace};
    case GLFW_KEY_TAB:
      return {true, Key::Tab};
    case GLFW_KEY_UP:
      return {true, Key::ArrowUp};
    case GLFW_KEY_DOWN:
      return {true, Key::ArrowDown};
    case GLFW_KEY_LEFT:
      return {true, Key::ArrowLeft};
    case GLFW_KEY_RIGHT:
      return {true, Key::ArrowRight};
    case GLFW_KEY_LEFT_CONTROL:
      return {true, Key::ControlLeft};
    case GLFW_KEY_RIGHT_CONTROL:
      return {true, Key::ControlRight};
    case GLFW_KEY_LEFT_SHIFT:
      return {true, Key::ShiftLeft};
    case GLFW_KEY_RIGHT_SHIFT:
      return {true, Key::ShiftRight};
    case GLFW_KEY_LEFT_ALT:
      return {true, Key::AltLeft};
    case GLFW_KEY_RIGHT_ALT:
      return {true, Key::AltRight};
    default:
      break;
  }
  for (const auto& [glfwKey, key] : kMoreKeys) {
    if (glfwKey == k) return {true, key};
  }
  return {false, Key::Count};
}

// The GLFW key at the place of k; GLFW_KEY_UNKNOWN for Control.
int GLFWKeyOf(Key k) {
  for (int g = GLFW_KEY_SPACE; g <= GLFW_KEY_LAST; g++) {
    if (g == GLFW_KEY_KP_ENTER) continue;  // Enter stands for both; the main one is its place
    auto [known, key] = MapKey(g);
    if (known && key == k) return g;
  }
  return GLFW_KEY_UNKNOWN;
}

void OnKey(GLFWwindow*, int key, int, int action, int) {
  if (action == GLFW_REPEAT) return;
  const auto [known, k] = MapKey(key);
  if (!known) return;
  const bool down = action == GLFW_PRESS;
  keyboard_internal::OnKeyEvent(k, down);
  if (k == Key::ControlLeft || k == Key::ControlRight) {
    const bool before = state().leftControl || state().rightControl;
    (k == Key::ControlLeft ? state().leftControl : state().rightControl) = down;
    const bool after = state().leftControl || state().rightControl;
    if (before != after) keyboard_internal::OnKeyEvent(Key::Control, after);
  }
}

void OnCharTyped(GLFWwindow*, unsigned int codepoint) { keyboard_internal::OnChar(static_cast<char32_t>(codepoint)); }

void OnRefresh(GLFWwindow*) { state().windowDamaged = true; }

void OnFocus(GLFWwindow*, int focused) {
  if (focused == GLFW_FALSE) state().focusLostPending = true;
}

// Brings the window in line with the requested mode and size.
void ApplyWindowMode() {
  if (!state().window) return;
  if (state().wantFullscreen && !state().isFullscreen) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return;
    glfwSetWindowMonitor(state().window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    state().isFullscreen = true;
  } else if (!state().wantFullscreen && state().isFullscreen) {
    glfwSetWindowMonitor(state().window, nullptr, 0, 0, state().windowedWidth, state().windowedHeight, GLFW_DONT_CARE);
    state().isFullscreen = false;
  }
}

// One tick of the game: the input state first, so that Update sees this tick's presses.
Error UpdateOnce(Game& game) {
  keyboard_internal::BeginTick();
  gamepad_internal::BeginTick();
  if (std::exchange(state().focusLostPending, false)) state().focusLosses++;
  return game.Update();
}

// The logical screen size the game asks for, the default one when it answers nothing usable.
void LogicalSize(Game& game, int outsideWidth, int outsideHeight, int* w, int* h) {
  game.Layout(outsideWidth, outsideHeight, w, h);
  if (*w <= 0 || *h <= 0) *w = kDefaultWidth, *h = kDefaultHeight;
}

double RefreshRate() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  if (!mode || mode->refreshRate <= 0) return 60;
  return mode->refreshRate;
}

}  // namespace

std::string KeyLabel(Key k) {
  std::string fixed = keyboard_internal::FixedKeyLabel(k);
  // Keys that type one character are called by what they type on the player's layout; the
  // others have the same name everywhere.
  if (fixed.size() != 1 || !state().glfwUp) return fixed;
  const char* typed = glfwGetKeyName(GLFWKeyOf(k), 0);
  if (!typed || !*typed) return fixed;
  std::string label = typed;
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return label;
}

namespace gl_internal {
void RequireContext() {
  if (state().window) {
    if (glfwGetCurrentContext() != state().window) glfwMakeContextCurrent(state().window);
    return;
  }
  if (Error e = EnsureGLContext()) LogFatal(e.Message());
}
bool ContextAlive() { return state().contextAlive; }
}  // namespace gl_internal

void SetFullscreen(bool on) { state().wantFullscreen = on; }
bool IsFullscreen() { return state().wantFullscreen; }

void SetWindowSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  state().windowedWidth = width;
  state().windowedHeight = height;
  if (state().window && !state().isFullscreen) glfwSetWindowSize(state().window, width, height);
}

void SetWindowTitle(const std::string& t) {
  state().title = t;
  if (state().window) glfwSetWindowTitle(state().window, state().title.c_str());
}

std::string ClipboardText() {
  if (!state().window) return "";
  const char* text = glfwGetClipboardString(state().window);
  return text ? text : "";
}

void SetClipboardText(const std::string& text) {
  if (state().window) glfwSetClipboardString(state().window, text.c_str());
}

double ActualFPS() { return state().actualFPS; }

Letterbox ComputeLetterbox(int windowWidth, int windowHeight, int screenWidth, int screenHeight) {
  Letterbox lb;
  if (windowWidth <= 0 || windowHeight <= 0 || screenWidth <= 0 || screenHeight <= 0) return lb;
  lb.scale = std::min(static_cast<double>(windowWidth) / screenWidth, static_cast<double>(windowHeight) / screenHeight);
  lb.offsetX = std::floor((windowWidth - screenWidth * lb.scale) / 2);
  lb.offsetY = std::floor((windowHeight - screenHeight * lb.scale) / 2);
  return lb;
}

Error EnsureGLContext() {
  if (state().window) {
    gl_internal::RequireContext();
    return Error();
  }
  return OpenWindow(false);
}

Error OpenGameWindow() { return OpenWindow(true); }

namespace {

// One more frame on screen; the rate is taken over about a second.
void CountFrame(std::chrono::steady_clock::time_point& start, int& frames) {
  frames++;
  const auto now = std::chrono::steady_clock::now();
  if (now - start >= std::chrono::seconds(1)) {
    state().actualFPS = frames / std::chrono::duration<double>(now - start).count();
    start = now;
    frames = 0;
  }
}

}  // namespace

Error RunGame(Game& game, LoopPace pace) {
  const Nanos kTick = 1000000000 / pace.ticksPerSecond;
  if (Error e = OpenWindow(true)) return e;
  glfwSetWindowTitle(state().window, state().title.c_str());
  if (!state().isFullscreen) glfwSetWindowSize(state().window, state().windowedWidth, state().windowedHeight);
  ApplyWindowMode();
  glfwSwapInterval(1);
  glfwSetKeyCallback(state().window, OnKey);
  glfwSetCharCallback(state().window, OnCharTyped);
  glfwSetWindowFocusCallback(state().window, OnFocus);
  glfwSetWindowRefreshCallback(state().window, OnRefresh);
  glfwSetWindowShouldClose(state().window, GLFW_FALSE);

  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / RefreshRate()));
  // Pacing ourselves, more frames than ticks would only show the same picture again.
  const auto selfPeriod = std::max(period, std::chrono::nanoseconds(kTick));
  auto deadline = clock::now();
  auto fpsStart = clock::now();
  int fpsFrames = 0;

  Image screen;
  int screenW = 0, screenH = 0, screenFbW = 0, screenFbH = 0;
  Instant last = Now();
  Nanos acc = kTick;  // so that the first draw follows an update
  Error result;
  while (!glfwWindowShouldClose(state().window)) {
    glfwPollEvents();
    const Instant now = Now();
    acc += Since(last, now);
    last = now;
    int updates = 0;
    while (acc >= kTick && updates < pace.maxUpdatesPerFrame) {
      if (Error e = UpdateOnce(game)) {
        result = e;
        break;
      }
      acc -= kTick;
      updates++;
    }
    if (result) break;
    if (acc >= kTick) acc %= kTick;
    ApplyWindowMode();

    int winW = 0, winH = 0, fbW = 0, fbH = 0;
    glfwGetWindowSize(state().window, &winW, &winH);
    glfwGetFramebufferSize(state().window, &fbW, &fbH);
    int lw = 0, lh = 0;
    LogicalSize(game, winW, winH, &lw, &lh);
    const bool resized = lw != screenW || lh != screenH || fbW != screenFbW || fbH != screenFbH;
    // Nothing changed since the last frame: the window still shows it, so wait for the next tick
    // instead of drawing it again. Kept after a tick, the frame counts as shown: it is as
    // current as a new one would be.
    const bool damaged = std::exchange(state().windowDamaged, false);
    if (!resized && !damaged && (updates == 0 || game.PictureUnchanged())) {
      if (updates > 0) CountFrame(fpsStart, fpsFrames);
      std::this_thread::sleep_for(std::chrono::nanoseconds(kTick - acc));
      continue;
    }
    if (resized) {
      const Letterbox lb = ComputeLetterbox(fbW, fbH, lw, lh);
      PixelView view;
      view.scale = lb.scale;
      view.originX = static_cast<int>(lb.offsetX);
      view.originY = static_cast<int>(lb.offsetY);
      screen = gl_internal::WindowScreen(std::max(fbW, 1), std::max(fbH, 1), lw, lh, view);
      screenW = lw;
      screenH = lh;
      screenFbW = fbW;
      screenFbH = fbH;
    }
    // The bars around the logical screen are black; inside it, the scene draws at the window's
    // own resolution.
    gl_internal::BeginWindowFrame(screen);
    game.Draw(screen);
    gl_internal::EndWindowFrame();

    const auto swapStart = clock::now();
    glfwSwapBuffers(state().window);
    const auto afterSwap = clock::now();
    // A swap that returned at once did not wait for the display (Xvfb, vsync off in the
    // driver): pace the frame to the refresh rate ourselves.
    deadline += selfPeriod;
    if (deadline < afterSwap - selfPeriod) deadline = afterSwap;
    if (afterSwap - swapStart < period / 2 && afterSwap < deadline) {
      std::this_thread::sleep_until(deadline);
    }

    CountFrame(fpsStart, fpsFrames);
  }
  glfwSetWindowShouldClose(state().window, GLFW_FALSE);
  return result;
}

uint64_t FocusLosses() { return state().focusLosses; }

void scripted_window::LoseFocus() { state().focusLostPending = true; }

void ExitNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// ---- Driver ---------------------------------------------------------------------------------------

Driver::Driver(Game& game) : game_(game) {
  if (Error e = EnsureGLContext()) LogFatal(e.Message());
  UseVirtualClock(true);
  gamepad_internal::UseScriptedPads(true);
  LogicalSize(game_, kDefaultWidth, kDefaultHeight, &width_, &height_);
  screen_ = Image::New(width_, height_);
}

Driver::~Driver() {
  FlushDrawing();
  UseVirtualClock(false);
}

Error Driver::Tick(int n) {
  for (int i = 0; i < n; i++) {
    AdvanceVirtualClock(DriverTick);
    if (Error e = UpdateOnce(game_)) return e;
  }
  return Error();
}

Error Driver::TickInFrame(int n) {
  for (int i = 0; i < n; i++) {
    if (Error e = UpdateOnce(game_)) return e;
  }
  return Error();
}

void Driver::Draw() {
  screen_.Clear();
  game_.Draw(screen_);
  FlushDrawing();
}

std::vector<uint8_t> Driver::DrawAndRead() {
  Draw();
  return screen_.ReadPixels();
}

Error WritePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) {
    return Error("png: " + path + ": pixel buffer does not match " + std::to_string(width) + "x" +
                 std::to_string(height));
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr)) {
    return Error("png: " + path + ": " + png.message);
  }
  return Error();
}

}  // namespace quelar::platform
