// The window module's two entries: the window host behind plain C functions,
// so that the program loads SDL and the desktop's libraries only with it.

#include "host/window/module_entry.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "host/window/run_window.hpp"

namespace {

void copy_error(const std::string& message, char* error, std::size_t error_size) {
  if (error_size > 0)
    std::snprintf(error, error_size, "%s", message.c_str());
}

}  // namespace

extern "C" {

// Each is checked against the type the program calls it through.
[[gnu::visibility("default")]] host::window::DisplayAvailableEntry bmdinfo_window_display_available;
[[gnu::visibility("default")]] host::window::RunEntry bmdinfo_window_run;

int bmdinfo_window_display_available() {
  return host::window::display_available() ? 1 : 0;
}

int bmdinfo_window_run(int vga_available, int fullscreen, int integer_scale, int* status,
                       char* error, std::size_t error_size) {
  // No exception may leave a C function.
  try {
    std::string message;
    const auto end = host::window::run_window(
        {vga_available != 0, fullscreen != 0,
         integer_scale != 0 ? host::render::Scaling::integer : host::render::Scaling::sharp},
        message);
    if (end) {
      *status = end->status;
      return 1;
    }
    copy_error(message, error, error_size);
  } catch (const std::exception& e) {
    copy_error(std::string("the window failed: ") + e.what(), error, error_size);
  }
  return 0;
}

}  // extern "C"
