#include "host/window/x11_window.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace host::window {

namespace {

// Xlib's error handler takes no argument of ours: the one window watched,
// in the one process.
struct Watched {
  Display* display = nullptr;
  Window window = 0;
  bool gone = false;
  WindowSize size;
  XErrorHandler previous = nullptr;
};
Watched watched;

// An error about the window once it is gone, or any after, is the window
// closed from outside: the program ends as for a closed window, which it
// could not do if Xlib's handler ended the process first. SDL asks about
// the window on connections of its own too (its wake-up events), so any
// connection's error counts. Any other error goes to the handler that was
// there before (SDL's, then Xlib's).
int on_x_error(Display* display, XErrorEvent* error) {
  if (watched.gone || (error->resourceid == watched.window &&
                       (error->error_code == BadWindow || error->error_code == BadDrawable))) {
    watched.gone = true;
    return 0;
  }
  return watched.previous ? watched.previous(display, error) : 0;
}

}  // namespace

X11Window::~X11Window() {
  if (watching_) {
    XSetErrorHandler(watched.previous);
    watched = {};
  }
}

void X11Window::watch(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (watching_ || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return;
  watching_ = true;
  watched = {};
  watched.display = info.info.x11.display;
  watched.window = info.info.x11.window;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(watched.display, watched.window, &attributes))
    watched.size = {attributes.width, attributes.height};
  watched.previous = XSetErrorHandler(on_x_error);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void X11Window::handle(const SDL_Event& event) {
  if (!watching_ || event.type != SDL_SYSWMEVENT || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type == DestroyNotify && x.xdestroywindow.window == watched.window)
    watched.gone = true;
  else if (x.type == ConfigureNotify && x.xconfigure.window == watched.window)
    watched.size = {x.xconfigure.width, x.xconfigure.height};
}

void X11Window::settle() const {
  if (watching_)
    XSync(watched.display, False);
}

bool X11Window::gone() const {
  return watching_ && watched.gone;
}

std::optional<WindowSize> X11Window::size() const {
  if (!watching_)
    return std::nullopt;
  return watched.size;
}

}  // namespace host::window
