#pragma once
// Which display the environment names, read without SDL, so that the program
// can tell whether a window is worth trying before it loads the window host.

namespace host {

struct NamedDisplay {
  bool driver_forced = false;  // SDL_VIDEODRIVER is set: SDL chooses
  bool x11 = false;            // DISPLAY
  bool wayland = false;        // WAYLAND_DISPLAY

  bool any() const { return driver_forced || x11 || wayland; }
};

// An empty variable names nothing.
NamedDisplay named_display();

}  // namespace host
