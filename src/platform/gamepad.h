// Gamepads: raw buttons and axes as the device numbers them, and the standard layout (W3C
// numbering) where one is known. The state is sampled once per tick; press durations count
// ticks, this tick counting 1.
//
// Standard buttons: 0 bottom face, 1 right face, 2 left face, 3 top face, 4/5 front top left and
// right, 6/7 front bottom left and right, 8 back, 9 start, 10/11 stick presses, 12-15 pad up,
// down, left, right, 16 guide. Standard axes: 0/1 left stick (x right, y down), 2/3 right stick.
//
// The backend is GLFW's joystick and gamepad API in the game (with its built-in mappings plus any
// in SDL_GAMECONTROLLERCONFIG), or scripted pads in tests.
#pragma once

#include <string>
#include <vector>

namespace quelar::platform {

using GamepadID = int;

// Connected pads, ascending.
void AppendGamepadIDs(std::vector<GamepadID>* out);
bool IsStandardGamepadLayoutAvailable(GamepadID id);

bool IsStandardGamepadButtonPressed(GamepadID id, int button);
int StandardGamepadButtonPressDuration(GamepadID id, int button);
double StandardGamepadAxisValue(GamepadID id, int axis);

int GamepadButtonCount(GamepadID id);
bool IsGamepadButtonPressed(GamepadID id, int button);
int GamepadButtonPressDuration(GamepadID id, int button);
int GamepadAxisCount(GamepadID id);
double GamepadAxisValue(GamepadID id, int axis);

namespace gamepad_internal {
// The window calls this once glfwInit has succeeded: from then on the GLFW backend may be asked,
// and the mappings in SDL_GAMECONTROLLERCONFIG are added to GLFW's own. If it is never called,
// the first BeginTick on the GLFW backend calls glfwInit itself (a no-op once GLFW is up).
void OnGLFWReady();
void BeginTick();  // samples every pad and updates durations
void Reset();      // forget all pads and scripted state (tests)
void UseScriptedPads(bool enabled);
}  // namespace gamepad_internal

// A scripted pad for tests. Its state is sampled by the next BeginTick like a real device.
namespace scripted_gamepad {
// Connects pad id with the given raw button and axis counts. A standard pad also answers the
// standard queries, through standard buttons and axes set below.
void Connect(GamepadID id, int buttons, int axes, bool standard);
void Disconnect(GamepadID id);
void SetButton(GamepadID id, int button, bool down);
void SetAxis(GamepadID id, int axis, double value);
void SetStandardButton(GamepadID id, int button, bool down);
void SetStandardAxis(GamepadID id, int axis, double value);
}  // namespace scripted_gamepad

}  // namespace quelar::platform
