// Glue between the renderer (graphics.cpp), text and the window: not for game code.
#pragma once

#include "platform/graphics.h"

namespace quelar::platform::gl_internal {

// Implemented by the window: makes sure a GL context is current, opening a hidden window if
// none exists. Ends the process with a log line when that is impossible, since nothing can be
// drawn without one.
void RequireContext();

// True once a GL context has been made current and until the process starts exiting; GL objects
// are deleted only while it holds.
bool ContextAlive();

// Draws the whole of `screen` into the window's default framebuffer at (x, y) with the given
// scale, after clearing the framebuffer to black. Flushes pending draws first.
void PresentToWindow(const Image& screen, int fbWidth, int fbHeight, double x, double y,
                     double scale);

}  // namespace quelar::platform::gl_internal
