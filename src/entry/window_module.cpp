#include "entry/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace entry {

namespace {

// Where the module may be, by where the program itself is: beside it in a
// build tree, else where `cmake --install` puts it relative to the binary.
std::vector<std::filesystem::path> module_places() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  const std::filesystem::path dir = self.parent_path();
  return {dir / host::window::module_file,
          (dir / BMD_WINDOW_MODULE_DIR / host::window::module_file).lexically_normal()};
}

}  // namespace

bool WindowModule::load(std::string& error) {
  const auto places = module_places();
  for (const auto& place : places) {
    std::error_code ec;
    if (!std::filesystem::exists(place, ec))
      continue;
    // RTLD_LOCAL: its copies of the program's layers stay its own.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      error = "cannot load the window host " + place.string() + ": " + (why ? why : "?") +
              " (the window needs SDL2: install the package libsdl2-2.0-0)";
      return false;
    }
    display_available_ = reinterpret_cast<host::window::DisplayAvailableEntry*>(
        dlsym(handle, host::window::display_available_symbol));
    run_ = reinterpret_cast<host::window::RunEntry*>(dlsym(handle, host::window::run_symbol));
    if (!display_available_ || !run_) {
      error = "the window host " + place.string() + " is not this program's";
      return false;
    }
    return true;
  }
  error = "the window host " + std::string(host::window::module_file) + " is not installed";
  if (!places.empty())
    error += " (looked in " + places[0].parent_path().string() + " and " +
             places[1].parent_path().string() + ")";
  return false;
}

bool WindowModule::display_available() const {
  return display_available_ && display_available_() != 0;
}

std::optional<int> WindowModule::run(bool vga_available, bool fullscreen, bool integer_scale,
                                     std::string& error) const {
  char message[512] = "";
  int status = 0;
  if (run_ && run_(vga_available ? 1 : 0, fullscreen ? 1 : 0, integer_scale ? 1 : 0, &status,
                   message, sizeof message))
    return status;
  error = run_ ? message : "the window host is not loaded";
  return std::nullopt;
}

}  // namespace entry
