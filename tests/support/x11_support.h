// X11 for the end-to-end tests, kept apart: Xlib's macros clash with GoogleTest's names.
#pragma once

namespace quelar::testsupport {

// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
bool CloseWindow(unsigned long window);

// The mapped top-level window of a process (by its _NET_WM_PID), or 0 when it has none.
unsigned long WindowOfProcess(int pid);

// The window's size; false when it is gone.
bool WindowSize(unsigned long window, int* width, int* height);

}  // namespace quelar::testsupport
