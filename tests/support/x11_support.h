// X11 for the end-to-end tests, kept apart: Xlib's macros clash with GoogleTest's names.
#pragma once

namespace quelar::testsupport {

// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
bool CloseWindow(unsigned long window);

}  // namespace quelar::testsupport
