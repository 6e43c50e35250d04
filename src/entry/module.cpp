#include "entry/module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace entry {

namespace {

// Where a module may be, by where the program itself is: beside it in a
// build tree, else where `cmake --install` puts it relative to the binary.
std::vector<std::filesystem::path> module_places(const char* file) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return {};
  const std::filesystem::path dir = self.parent_path();
  return {dir / file, (dir / BMD_MODULE_DIR / file).lexically_normal()};
}

}  // namespace

bool Module::load(const ModuleFile& module, std::initializer_list<const char*> symbols,
                  std::string& error) {
  const auto places = module_places(module.file);
  for (const auto& place : places) {
    std::error_code ec;
    if (!std::filesystem::exists(place, ec))
      continue;
    // RTLD_LOCAL: its copies of the program's layers stay its own.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      error = std::string("cannot load ") + module.name + " " + place.string() + ": " +
              (why ? why : "?") + " (" + module.needs + ")";
      return false;
    }
    for (const char* symbol : symbols) {
      if (!dlsym(handle, symbol)) {
        error = std::string(module.name) + " " + place.string() + " is not this program's";
        return false;
      }
    }
    handle_ = handle;
    return true;
  }
  error = std::string(module.name) + " " + module.file + " is not installed";
  if (!places.empty())
    error += " (looked in " + places[0].parent_path().string() + " and " +
             places[1].parent_path().string() + ")";
  return false;
}

void* Module::address(const char* symbol) const {
  return handle_ ? dlsym(handle_, symbol) : nullptr;
}

}  // namespace entry
