#pragma once
// The machine's screen as terminal cells: what the terminal should show.

#include <array>
#include <cstdint>
#include <optional>

#include "host/render/screen_view.hpp"
#include "host/terminal/colours.hpp"
#include "machine/machine.hpp"

namespace host::terminal {

inline constexpr int page_columns = machine::text_columns;
inline constexpr int page_rows = machine::text_rows;

struct Cell {
  char32_t glyph = U' ';
  TermColour foreground = 0;
  TermColour background = 0;
  // 2: a glyph two columns wide, covering the next column too; 0: that column.
  std::uint8_t width = 1;
  // Code page 437 profile only: the screen's own byte, and whether the
  // terminal itself is to blink the foreground.
  std::uint8_t code = ' ';
  bool blink = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Frame {
  std::array<Cell, page_columns * page_rows> cells{};
  // Where the cursor shows; hidden when empty.
  std::optional<machine::Position> cursor;
  // A terminal with a settable palette: the colours its sixteen are to show.
  std::optional<std::array<Rgb8, 16>> palette;

  // Rows and columns counted from 1.
  Cell& at(int row, int column) { return cells[index(row, column)]; }
  const Cell& at(int row, int column) const { return cells[index(row, column)]; }

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * page_columns + column - 1);
  }
};

// `view` as `profile` shows it. In the text mode, in UTF-8, the cells with
// blinking foregrounds shown (`blink_shown`) or in their background colour;
// in code page 437 each cell keeps its byte and its text colour numbers
// (background 0 to 7), blinking cells marked for the terminal to blink. In
// mode 19, its 40 x 25 grid of character cells, in UTF-8 each two columns
// wide, ASCII as fullwidth forms, in the colour of its palette entry on entry
// 0; in code page 437 its bytes each followed by a blank, in the text colours
// nearest its palette; and no cursor, as the BIOS shows none there. A line
// over the view's bottom row shows over mode 19 as text cells. A settable
// palette shows entries 0 to 15 as themselves, the terminal's sixteen set to
// their colours (in the text mode the adapter's own), and the others as the
// nearest of the sixteen.
Frame compose(const render::ScreenView& view, OutputProfile profile, bool blink_shown);
inline Frame compose(const render::ScreenView& view, ColourMode mode, bool blink_shown) {
  return compose(view, OutputProfile::utf8(mode), blink_shown);
}
// What `m` shows now.
inline Frame compose(const machine::Machine& m, OutputProfile profile, bool blink_shown) {
  return compose(render::ScreenView::of(m), profile, blink_shown);
}
inline Frame compose(const machine::Machine& m, ColourMode mode, bool blink_shown) {
  return compose(render::ScreenView::of(m), mode, blink_shown);
}

// The adapter's sixteen text colours as 8-bit ones.
std::array<Rgb8, 16> text_palette();

}  // namespace host::terminal
