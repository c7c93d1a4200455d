#include "platform/gamepad.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/log.h"

namespace quelar::platform {
namespace {

constexpr int kStandardButtons = 17;
constexpr int kStandardAxes = 4;

// One pad as read at one moment, from GLFW or from a script.
struct Sample {
  std::vector<bool> buttons;
  std::vector<double> axes;
  bool standard = false;
  std::array<bool, kStandardButtons> standardButtons{};
  std::array<double, kStandardAxes> standardAxes{};
};

// A connected pad as the game sees it on this tick.
struct Pad {
  Sample now;
  std::vector<int> durations;
  std::array<int, kStandardButtons> standardDurations{};
};

struct Gamepads {
  std::mutex mu;  // guards the scripted pads, which a test may set from any thread
  bool scripted = false;
  std::map<GamepadID, Sample> scriptedPads;

  bool glfwReady = false;
  bool glfwInitTried = false;

  std::map<GamepadID, Pad> pads;  // touched on the game thread only

  // The first complaint GLFW makes while it reads the user's mappings.
  std::string mappingError;
};

Gamepads& gamepads() {
  static Gamepads g;
  return g;
}

double clampAxis(double v) { return std::clamp(v, -1.0, 1.0); }

int nextDuration(int previous, bool held) { return held ? previous + 1 : 0; }

const Pad* findPad(GamepadID id) {
  const auto& pads = gamepads().pads;
  auto it = pads.find(id);
  return it == pads.end() ? nullptr : &it->second;
}

const Pad* findStandardPad(GamepadID id) {
  const Pad* p = findPad(id);
  return p && p->now.standard ? p : nullptr;
}

void addUserMappings() {
  const char* mappings = std::getenv("SDL_GAMECONTROLLERCONFIG");
  if (!mappings || !*mappings) return;
  // GLFW answers success although it skips every line it cannot parse, and says why only to the
  // error callback: listen there meanwhile, so that a player's broken mapping is not lost
  // silently. Lines for other systems are skipped without a complaint.
  std::string& error = gamepads().mappingError;
  error.clear();
  GLFWerrorfun previous = glfwSetErrorCallback([](int, const char* description) {
    std::string& first = gamepads().mappingError;
    if (first.empty()) first = description && *description ? description : "?";
  });
  int ok = glfwUpdateGamepadMappings(mappings);
  glfwSetErrorCallback(previous);
  if (ok != GLFW_TRUE || !error.empty()) {
    LogLine("gamepad: SDL_GAMECONTROLLERCONFIG has mappings GLFW cannot read: " + error);
  }
}

// GLFW's gamepad buttons in its own order, placed at their standard numbers.
constexpr std::array<std::pair<int, int>, 15> kGLFWToStandardButton = {{
    {GLFW_GAMEPAD_BUTTON_A, 0},
    {GLFW_GAMEPAD_BUTTON_B, 1},
    {GLFW_GAMEPAD_BUTTON_X, 2},
    {GLFW_GAMEPAD_BUTTON_Y, 3},
    {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, 4},
    {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, 5},
    {GLFW_GAMEPAD_BUTTON_BACK, 8},
    {GLFW_GAMEPAD_BUTTON_START, 9},
    {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, 10},
    {GLFW_GAMEPAD_BUTTON_RIGHT_THUMB, 11},
    {GLFW_GAMEPAD_BUTTON_DPAD_UP, 12},
    {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, 13},
    {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, 14},
    {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, 15},
    {GLFW_GAMEPAD_BUTTON_GUIDE, 16},
}};

std::map<GamepadID, Sample> sampleGLFW() {
  std::map<GamepadID, Sample> out;
  for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; jid++) {
    if (glfwJoystickPresent(jid) != GLFW_TRUE) continue;
    int nButtons = 0, nAxes = 0;
    const unsigned char* buttons = glfwGetJoystickButtons(jid, &nButtons);
    const float* axes = glfwGetJoystickAxes(jid, &nAxes);
    // Either is null when the pad went away between the calls.
    if (!buttons || !axes) continue;
    Sample s;
    s.buttons.resize(nButtons);
    for (int i = 0; i < nButtons; i++) s.buttons[i] = buttons[i] == GLFW_PRESS;
    s.axes.resize(nAxes);
    for (int i = 0; i < nAxes; i++) s.axes[i] = clampAxis(axes[i]);

    GLFWgamepadstate state;
    if (glfwJoystickIsGamepad(jid) == GLFW_TRUE && glfwGetGamepadState(jid, &state) == GLFW_TRUE) {
      s.standard = true;
      for (auto [from, to] : kGLFWToStandardButton) {
        s.standardButtons[to] = state.buttons[from] == GLFW_PRESS;
      }
      // Triggers rest at -1 and count as pressed once pushed past the half.
      s.standardButtons[6] = state.axes[GLFW_GAMEPAD_AXIS_LEFT_TRIGGER] > 0;
      s.standardButtons[7] = state.axes[GLFW_GAMEPAD_AXIS_RIGHT_TRIGGER] > 0;
      s.standardAxes[0] = clampAxis(state.axes[GLFW_GAMEPAD_AXIS_LEFT_X]);
      s.standardAxes[1] = clampAxis(state.axes[GLFW_GAMEPAD_AXIS_LEFT_Y]);
      s.standardAxes[2] = clampAxis(state.axes[GLFW_GAMEPAD_AXIS_RIGHT_X]);
      s.standardAxes[3] = clampAxis(state.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y]);
    }
    out.emplace(jid, std::move(s));
  }
  return out;
}

std::map<GamepadID, Sample> sampleBackend(Gamepads& g) {
  {
    std::lock_guard lock(g.mu);
    if (g.scripted) return g.scriptedPads;
  }
  if (!g.glfwReady && !g.glfwInitTried) {
    g.glfwInitTried = true;
    if (glfwInit() == GLFW_TRUE) {
      g.glfwReady = true;
      addUserMappings();
    }
  }
  if (!g.glfwReady) return {};
  return sampleGLFW();
}

// Runs f on the scripted pad id, if it is connected.
template <typename F>
void withScriptedPad(GamepadID id, F f) {
  Gamepads& g = gamepads();
  std::lock_guard lock(g.mu);
  auto it = g.scriptedPads.find(id);
  if (it != g.scriptedPads.end()) f(it->second);
}

}  // namespace

void AppendGamepadIDs(std::vector<GamepadID>* out) {
  for (const auto& [id, pad] : gamepads().pads) out->push_back(id);  // the map keeps them ascending
}

bool IsStandardGamepadLayoutAvailable(GamepadID id) { return findStandardPad(id) != nullptr; }

bool IsStandardGamepadButtonPressed(GamepadID id, int button) {
  return StandardGamepadButtonPressDuration(id, button) > 0;
}

int StandardGamepadButtonPressDuration(GamepadID id, int button) {
  const Pad* p = findStandardPad(id);
  if (!p || button < 0 || button >= kStandardButtons) return 0;
  return p->standardDurations[button];
}

double StandardGamepadAxisValue(GamepadID id, int axis) {
  const Pad* p = findStandardPad(id);
  if (!p || axis < 0 || axis >= kStandardAxes) return 0;
  return p->now.standardAxes[axis];
}

int GamepadButtonCount(GamepadID id) {
  const Pad* p = findPad(id);
  return p ? static_cast<int>(p->now.buttons.size()) : 0;
}

bool IsGamepadButtonPressed(GamepadID id, int button) { return GamepadButtonPressDuration(id, button) > 0; }

int GamepadButtonPressDuration(GamepadID id, int button) {
  const Pad* p = findPad(id);
  if (!p || button < 0 || button >= static_cast<int>(p->durations.size())) return 0;
  return p->durations[button];
}

int GamepadAxisCount(GamepadID id) {
  const Pad* p = findPad(id);
  return p ? static_cast<int>(p->now.axes.size()) : 0;
}

double GamepadAxisValue(GamepadID id, int axis) {
  const Pad* p = findPad(id);
  if (!p || axis < 0 || axis >= static_cast<int>(p->now.axes.size())) return 0;
  return p->now.axes[axis];
}

namespace gamepad_internal {

void OnGLFWReady() {
  // Called after every glfwInit: glfwTerminate forgets the mappings added before it.
  Gamepads& g = gamepads();
  g.glfwReady = true;
  g.glfwInitTried = true;
  addUserMappings();
}

void BeginTick() {
  Gamepads& g = gamepads();
  std::map<GamepadID, Sample> samples = sampleBackend(g);

  // Pads missing from this sample are gone, and with them their durations.
  std::map<GamepadID, Pad> next;
  for (auto& [id, s] : samples) {
    Pad pad;
    auto old = g.pads.find(id);
    const Pad* before = old == g.pads.end() ? nullptr : &old->second;
    pad.durations.resize(s.buttons.size());
    for (size_t i = 0; i < s.buttons.size(); i++) {
      int prev = before && i < before->durations.size() ? before->durations[i] : 0;
      pad.durations[i] = nextDuration(prev, s.buttons[i]);
    }
    for (int i = 0; i < kStandardButtons; i++) {
      int prev = before ? before->standardDurations[i] : 0;
      pad.standardDurations[i] = nextDuration(prev, s.standard && s.standardButtons[i]);
    }
    pad.now = std::move(s);
    next.emplace(id, std::move(pad));
  }
  g.pads = std::move(next);
}

void Reset() {
  Gamepads& g = gamepads();
  std::lock_guard lock(g.mu);
  g.scriptedPads.clear();
  g.pads.clear();
}

void UseScriptedPads(bool enabled) {
  Gamepads& g = gamepads();
  std::lock_guard lock(g.mu);
  g.scripted = enabled;
}

}  // namespace gamepad_internal

namespace scripted_gamepad {

void Connect(GamepadID id, int buttons, int axes, bool standard) {
  Sample s;
  s.buttons.resize(std::max(buttons, 0));
  s.axes.resize(std::max(axes, 0));
  s.standard = standard;
  Gamepads& g = gamepads();
  std::lock_guard lock(g.mu);
  g.scriptedPads[id] = std::move(s);
}

void Disconnect(GamepadID id) {
  Gamepads& g = gamepads();
  std::lock_guard lock(g.mu);
  g.scriptedPads.erase(id);
}

void SetButton(GamepadID id, int button, bool down) {
  withScriptedPad(id, [&](Sample& s) {
    if (button >= 0 && button < static_cast<int>(s.buttons.size())) s.buttons[button] = down;
  });
}

void SetAxis(GamepadID id, int axis, double value) {
  withScriptedPad(id, [&](Sample& s) {
    if (axis >= 0 && axis < static_cast<int>(s.axes.size())) s.axes[axis] = clampAxis(value);
  });
}

void SetStandardButton(GamepadID id, int button, bool down) {
  withScriptedPad(id, [&](Sample& s) {
    if (button >= 0 && button < kStandardButtons) s.standardButtons[button] = down;
  });
}

void SetStandardAxis(GamepadID id, int axis, double value) {
  withScriptedPad(id, [&](Sample& s) {
    if (axis >= 0 && axis < kStandardAxes) s.standardAxes[axis] = clampAxis(value);
  });
}

}  // namespace scripted_gamepad

}  // namespace quelar::platform
