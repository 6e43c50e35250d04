#pragma once
// The window host, loaded from its own module only when a window is to
// open: the other hosts never map SDL, X11, Wayland or PulseAudio.

#include <optional>
#include <string>

#include "entry/module.hpp"
#include "host/window/module_entry.hpp"

namespace entry {

class WindowModule {
 public:
  // Finds and loads the module. False, with `error` saying why, when it is
  // not there or a library it needs is not installed.
  bool load(std::string& error);

  // Whether SDL reaches a display here.
  bool display_available() const;
  // A whole run in a window: its exit status, or empty with `error` set
  // when no window opened (nothing was drawn then).
  std::optional<int> run(bool vga_available, bool fullscreen, bool integer_scale,
                         std::string& error) const;

 private:
  // Loaded to the end of the process: SDL may leave handlers and threads
  // behind that still point into it.
  Module module_;
  host::window::DisplayAvailableEntry* display_available_ = nullptr;
  host::window::RunEntry* run_ = nullptr;
};

}  // namespace entry
