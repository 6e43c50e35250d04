/*
 * Wraps the window module's C-style entries in C++ types: load fills both function pointers, and
 * the other methods call through them, answering false or an error while they are null.
 */
#include "entry/window_module.hpp"

namespace entry {

bool WindowModule::load(std::string& error) {
  static constexpr ModuleFile window = {
      .file = host::window::module_file,
      .name = "the window host",
      .needs = "the window needs SDL2: install the package libsdl2-2.0-0"};
  // Both symbols are checked before either pointer is set, so a failed load leaves the two null.
  if (!module_.load(window, {host::window::display_available_symbol, host::window::run_symbol},
                    error))
    return false;
  display_available_ =
      module_.entry<host::window::DisplayAvailableEntry>(host::window::display_available_symbol);
  run_ = module_.entry<host::window::RunEntry>(host::window::run_symbol);
  return true;
}

bool WindowModule::display_available() const {
  return display_available_ && display_available_() != 0;
}

std::optional<int> WindowModule::run(bool vga_available, bool fullscreen, bool integer_scale,
                                     std::string& error) const {
  // Starts empty, so that `error` is a valid string even if the entry writes no message.
  char message[512] = "";
  int status = 0;
  if (run_ && run_(vga_available ? 1 : 0, fullscreen ? 1 : 0, integer_scale ? 1 : 0, &status,
                   message, sizeof message))
    return status;
  error = run_ ? message : "the window host is not loaded";
  return std::nullopt;
}

}  // namespace entry
