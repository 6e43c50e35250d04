#pragma once
// What a headless run showed, read back from its trace: the text screen at
// every key wait and at the end, and mode 19 as a sequence of pictures, one
// for each moment its palette or what it shows changed, with how long each
// stayed on the screen by the machine's clock.

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "machine/machine.hpp"

namespace host::exporting {

struct TextScreen {
  std::array<std::uint8_t, machine::screen_image_bytes> cells{};
  machine::Position cursor;
};

using Pixels = std::array<std::uint8_t, machine::vga_width * machine::vga_height>;

struct Mode19Picture {
  // Shared between pictures, since palette changes leave the pixels alone.
  std::shared_ptr<const Pixels> pixels;
  machine::Palette palette{};
  int start_ms = 0;
  int duration_ms = 0;
};

struct RunRecord {
  int status = -1;
  // By key wait, the first at 0; empty where the key wait was in mode 19.
  std::vector<std::optional<TextScreen>> key_waits;
  std::optional<TextScreen> exit_screen;
  std::vector<Mode19Picture> mode_19;
};

struct TraceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws TraceError when the trace is not one this program writes.
RunRecord read_trace(std::istream& trace);

}  // namespace host::exporting
