#pragma once
// What a page holds after the messages it was sent, read as the page's
// script reads them: the encoder's other side, in C++, for the tests, which
// hold what the changes bring a page to against the machine's screen.

#include <array>
#include <cstdint>
#include <span>

#include "host/web/protocol.hpp"

namespace web_test {

struct PageScreen {
  // mode_number of the mode shown.
  std::uint8_t mode = host::web::mode_number(machine::VideoMode::text);
  // Character and attribute, row by row; blanks, as the machine starts.
  std::array<std::uint8_t, machine::screen_image_bytes> cells = blank_cells();
  // From 1; 0 0 when there is no cursor on the screen.
  int cursor_row = 0, cursor_column = 0;
  // The blink clock as the last text message set it.
  std::uint32_t blink_ms = 0;
  std::array<std::uint8_t, machine::vga_width * machine::vga_height> pixels{};
  // Red, green and blue (0 to 63) of each entry.
  std::array<std::uint8_t, 3 * 256> palette{};

  // Takes in one message to the page. False, with nothing changed, for one
  // the page could not read: a type it does not know, a size that does not
  // match, cells or rows outside the screen. The speaker and beep messages
  // are read but change nothing here.
  bool apply(std::span<const std::uint8_t> message);

 private:
  static std::array<std::uint8_t, machine::screen_image_bytes> blank_cells();
};

}  // namespace web_test
