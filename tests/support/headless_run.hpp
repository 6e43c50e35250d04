#pragma once
// Drives a whole headless run in-process and reads back its trace, so page
// and flow tests look at the screens the program really showed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless/trace.hpp"

namespace support {

// The screen as a key_wait or exit event recorded it.
struct Screen {
  std::string mode;
  std::array<std::uint8_t, 4000> cells{};
  std::vector<std::string> text;  // 25 rows of UTF-8
  std::array<int, 2> cursor{};    // [row, column]
  std::array<int, 2> position{};
  int text_colour = 0;
  int background = 0;

  static Screen from(const host::Json& event);
  std::uint8_t character(int row, int column) const;
  std::uint8_t attribute(int row, int column) const;
  // Columns first..last of a row as UTF-8.
  std::string text_at(int row, int first, int last) const;
};

struct RunOptions {
  bool vga_available = true;
  bool console_stdout = false;
};

struct Run {
  int status = -1;
  std::vector<host::Json> events;
  std::string stdout_bytes;

  std::vector<host::Json> of(std::string_view event) const;
  const host::Json& exit_event() const;
  std::string reason() const;
  // The screen at each key wait, in order.
  std::vector<Screen> key_waits() const;
  Screen exit_screen() const;
  // Every event between key wait `n` and the next (n counted from 1).
  std::vector<host::Json> after_key_wait(int n) const;
};

// `keys` is a key script as --keys takes it.
Run run_headless(std::string_view keys, RunOptions options = {});

}  // namespace support
