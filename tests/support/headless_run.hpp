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

// Mode 19 as a frame event (or a key_wait or exit event in mode 19) recorded it.
struct Picture {
  std::vector<std::uint8_t> pixels;  // 320 x 200 palette indices, row by row
  std::array<std::array<std::uint8_t, 3>, 256> palette{};

  static Picture from(const host::Json& event);
  std::uint8_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(320 * y + x)]; }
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
  // The pictures of the frame events, in order.
  std::vector<Picture> frames() const;
  // Every event between key wait `n` and the next (n counted from 1).
  std::vector<host::Json> after_key_wait(int n) const;
};

// `text` (one UTF-8 character or more) `count` times over.
inline std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

// `keys` is a key script as --keys takes it.
Run run_headless(std::string_view keys, RunOptions options = {});

}  // namespace support
