// Asks the window of a process to close as its close button does: the window manager's
// WM_DELETE_WINDOW message, sent to every mapped top-level window whose _NET_WM_PID is the given
// process and that takes that message. Exits 0 when it was sent to at least one window.
//
//   vantory-close-window <pid>            (on the display of DISPLAY)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

Atom net_wm_pid, wm_protocols, wm_delete_window;

long window_pid(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data)
    XFree(data);
  return pid;
}

bool takes_delete(Display* display, Window window) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int i = 0; i < count; i++)
      if (protocols[i] == wm_delete_window)
        found = true;
    XFree(protocols);
  }
  return found;
}

bool is_viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The windows below `parent` (a window manager puts each client inside a frame of its own).
int close_below(Display* display, Window parent, long pid, int depth) {
  Window root, up, *children = nullptr;
  unsigned int count = 0;
  int sent = 0;
  if (depth > 3 || !XQueryTree(display, parent, &root, &up, &children, &count))
    return 0;
  for (unsigned int i = 0; i < count; i++) {
    Window window = children[i];
    if (window_pid(display, window) == pid && takes_delete(display, window) &&
        is_viewable(display, window)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = wm_protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(wm_delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
      sent++;
    } else {
      sent += close_below(display, window, pid, depth + 1);
    }
  }
  if (children)
    XFree(children);
  return sent;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <pid>\n", argv[0]);
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const int sent = close_below(display, DefaultRootWindow(display), pid, 0);
  XFlush(display);
  XCloseDisplay(display);
  if (sent == 0) {
    std::fprintf(stderr, "no window of process %ld\n", pid);
    return 1;
  }
  return 0;
}
