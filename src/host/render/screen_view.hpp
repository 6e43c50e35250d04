#pragma once
// What every presenter reads of the machine's screen, whatever it draws on:
// the text mode's cells and cursor, mode 19's pixels, palette and character
// cells, and what changed since. A view may come from a running machine or
// from a screen kept for later (a test's, a measurement's); a line drawn over
// it (the time left) is part of the view, never of the machine's text.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "machine/machine.hpp"

namespace host::render {

struct ScreenView {
  machine::VideoMode mode = machine::VideoMode::text;
  // The text screen as the adapter's memory holds it: character and
  // attribute, row by row from the top left.
  std::span<const std::uint8_t, machine::screen_image_bytes> text;
  machine::Position cursor;
  std::span<const std::uint8_t, machine::vga_width * machine::vga_height> pixels;
  const machine::Palette* palette = nullptr;
  // What was last written into mode 19's character cells, for a host that
  // shows mode 19 as text; empty when the view does not have them.
  std::span<const machine::Vga::TextCell> characters{};
  // Rise with every change; 0 in a view that is not of a machine.
  std::uint64_t text_version = 0;
  std::uint64_t pixels_version = 0;
  std::uint64_t palette_version = 0;
  // The text's bottom row is a line drawn over the screen: a host that shows
  // mode 19 as text shows it over that too.
  bool bottom_line_over = false;

  static ScreenView of(const machine::Machine& m);

  // The text's cells, rows and columns counted from 1.
  std::uint8_t character(machine::Position p) const { return text[offset(p)]; }
  std::uint8_t attribute(machine::Position p) const { return text[offset(p) + 1]; }
  // Mode 19's character cells, rows from 1 to 25 and columns from 1 to 40.
  const machine::Vga::TextCell& character_cell(int row, int column) const {
    return characters[static_cast<std::size_t>((row - 1) * machine::vga_text_columns + column - 1)];
  }

 private:
  static std::size_t offset(machine::Position p) {
    return static_cast<std::size_t>(2 * ((p.row - 1) * machine::text_columns + p.column - 1));
  }
};

// A copy of the text screen for a line over it to be drawn into.
using TextImage = std::array<std::uint8_t, machine::screen_image_bytes>;

// `view` with `line`, padded with blanks, over its bottom row in `attribute`:
// the text is copied into `image`, which the returned view reads.
ScreenView with_bottom_line(const ScreenView& view, std::string_view line, std::uint8_t attribute,
                            TextImage& image);

// Whether the text mode shows a cell with the blink bit set, which then
// needs drawing again at each switch of the blink for a host that draws it.
bool has_blinking_cells(const ScreenView& view);

}  // namespace host::render
