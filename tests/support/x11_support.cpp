/*
 * Finds another process's window, reads its size and asks it to close, as a separate X client.
 * Each call opens and closes its own display connection, so only the window number passes between
 * them, and an unreachable display gives 0 or false. The two queries replace Xlib's process-wide
 * error handler while they run, so other threads' Xlib errors would be swallowed too.
 */
#include "support/x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quelar::testsupport {

bool CloseWindow(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. Success means
  // it was sent, not that the window has closed.
  Status ok = XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return ok != 0;
}

namespace {
// A window may go away between two requests; that is an answer here, not a reason to exit.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

unsigned long WindowOfProcess(int pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  auto previous = XSetErrorHandler(IgnoreXError);
  // True means look up only: None comes back if nobody has named this atom, and the search is
  // skipped.
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  Window found = 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (pidAtom != None && XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; i++) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && format == 32 && items == 1) {
        XWindowAttributes attrs;
        // Xlib hands out 32-bit items as unsigned longs, even where a long has 64 bits.
        if (static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid &&
            XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable) {
          found = children[i];
        }
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  // Errors arrive late, so they are drained while the ignoring handler is still set; the default
  // one would exit the test.
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return found;
}

bool WindowSize(unsigned long window, int* width, int* height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  auto previous = XSetErrorHandler(IgnoreXError);
  XWindowAttributes attrs;
  bool ok = XGetWindowAttributes(d, window, &attrs) != 0;
  if (ok) {
    *width = attrs.width;
    *height = attrs.height;
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return ok;
}

}  // namespace quelar::testsupport
