#pragma once
// Running the program in a window. This header keeps SDL out of its users.

#include <optional>
#include <string>

#include "host/render/layout.hpp"
#include "machine/machine.hpp"

namespace host::window {

struct WindowSettings {
  bool vga_available = true;
  bool fullscreen = false;
  render::Scaling scaling = render::Scaling::sharp;
};

// Whether a window can be opened here: DISPLAY or WAYLAND_DISPLAY is set and
// SDL can reach the display.
bool display_available();

// A whole run in a window. Empty, with `error` saying why, when no window
// could be opened; nothing was drawn then.
std::optional<machine::ProgramEnd> run_window(const WindowSettings& settings, std::string& error);

}  // namespace host::window
