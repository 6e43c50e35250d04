#pragma once
// What the window module exports, for the program to find with dlsym once it
// has loaded the module: plain C functions, so that whoever calls them needs
// nothing of SDL.

#include <cstddef>

namespace host::window {

// The module's file name; the program looks for it beside itself (a build
// tree) and then where it is installed.
inline constexpr const char* module_file = "bmdinfo-window.so";

inline constexpr const char* display_available_symbol = "bmdinfo_window_display_available";
// 1 when a window can be opened here, else 0.
using DisplayAvailableEntry = int();

inline constexpr const char* run_symbol = "bmdinfo_window_run";
// A whole run in a window (integer_scale 1: whole multiples of the lines
// only): 1 with *status the process exit status; or 0,
// nothing drawn, with `error` (at most error_size bytes, ending in 0) saying
// why no window opened.
using RunEntry = int(int vga_available, int fullscreen, int integer_scale, int* status, char* error,
                     std::size_t error_size);

}  // namespace host::window
