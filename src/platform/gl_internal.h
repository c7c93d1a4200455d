// Glue between the renderer (graphics.cpp) and the window: not for game code.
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

// The window's own framebuffer as the logical screen: a w x h canvas placed in the fbWidth x
// fbHeight framebuffer with the given view (the letterbox). Scenes then draw straight into the
// window at its resolution, with no canvas in between and no scaling pass.
Image WindowScreen(int fbWidth, int fbHeight, int w, int h, const PixelView& view);

// A frame into the window's screen (made by WindowScreen) starts and ends with these. The window
// is cleared to black, bars included; a clear of the logical screen that the frame's first draw
// wholly covers with opaque pictures is skipped.
void BeginWindowFrame(const Image& screen);
void EndWindowFrame();

}  // namespace quelar::platform::gl_internal
