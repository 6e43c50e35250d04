/*
 * Turns three environment variables into flags, read afresh on each call.
 */
#include "host/display.hpp"

#include <cstdlib>

namespace host {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

// Initialised by position: keep the order of NamedDisplay's fields.
NamedDisplay named_display() {
  return {set("SDL_VIDEODRIVER"), set("DISPLAY"), set("WAYLAND_DISPLAY")};
}

}  // namespace host
