/*
 * Draws the program's mark as a small square of named parts and enlarges it to an RGBA icon. mark
 * paints in layers, each over the one before: shadow, panel with its frame, then the letter from
 * the program's own 8 x 16 font. make_icon repeats each part as a block of whole pixels and asks
 * colour for its shade; what is left clear stays transparent.
 */
#include "icon.hpp"

#include <algorithm>

#include "host/render/render.hpp"
#include "machine/vga.hpp"

namespace icon {

namespace {

constexpr std::uint8_t letter_code = 'B';

// The text colours the parts are drawn in.
constexpr int blue = 1;
constexpr int dark_grey = 8;
constexpr int light_cyan = 11;
constexpr int yellow = 14;

// Bit 7 is the leftmost pixel. x must be 0 to 7 and y 0 to 15; neither is checked.
bool glyph_pixel(int x, int y) {
  return (host::render::font_8x16[letter_code][static_cast<std::size_t>(y)] >> (7 - x)) & 1;
}

}  // namespace

std::vector<Part> mark() {
  std::vector<Part> cells(grid * grid, Part::clear);
  auto at = [&](int x, int y) -> Part& { return cells[static_cast<std::size_t>(y * grid + x)]; };
  // The panel takes all but the last row and column; its shadow falls one
  // cell to the right and below, as the program's panels cast theirs.
  constexpr int panel = grid - 1;
  // Painted first, so that the panel covers all but the last row and column. The top right and
  // bottom left corners get neither and stay clear.
  for (int y = 1; y < grid; ++y)
    for (int x = 1; x < grid; ++x)
      at(x, y) = Part::shadow;
  for (int y = 0; y < panel; ++y)
    for (int x = 0; x < panel; ++x)
      at(x, y) = (x == 0 || y == 0 || x == panel - 1 || y == panel - 1) ? Part::frame : Part::panel;

  // The glyph's inked box, centred inside the frame.
  int left = 8, right = -1, top = 16, bottom = -1;
  // The limits start beyond the opposite edges, so the first inked pixel sets all four.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (glyph_pixel(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  // An odd remainder rounds towards the top left: a box 6 wide in a panel of 15 starts at column
  // 4.
  const int x0 = (panel - (right - left + 1)) / 2;
  const int y0 = (panel - (bottom - top + 1)) / 2;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (glyph_pixel(x, y))
        at(x0 + x - left, y0 + y - top) = Part::letter;
  return cells;
}

host::render::Rgb8 colour(Part part) {
  auto text = [](int index) {
    return host::render::to_8bit(machine::text_colours[static_cast<std::size_t>(index)]);
  };
  switch (part) {
    case Part::shadow:
      return text(dark_grey);
    case Part::frame:
      return text(light_cyan);
    case Part::panel:
      return text(blue);
    case Part::letter:
      return text(yellow);
    case Part::clear:
      break;
  }
  return {};
}

RgbaImage make_icon(int size) {
  // Whole pixels only, the rest shared out as a margin: with a grid of 16, a size of 50 gives
  // cells of 3 and a margin of 1. A size below the grid gives cells of 0 and an image left wholly
  // transparent.
  const int cell = size / grid;
  const int margin = (size - cell * grid) / 2;
  const std::vector<Part> cells = mark();
  RgbaImage out{size, std::vector<std::uint8_t>(
                          4 * static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0)};
  for (int y = 0; y < cell * grid; ++y) {
    for (int x = 0; x < cell * grid; ++x) {
      const Part part = cells[static_cast<std::size_t>((y / cell) * grid + x / cell)];
      if (part == Part::clear)
        continue;
      const host::render::Rgb8 c = colour(part);
      const auto to = 4 * (static_cast<std::size_t>(y + margin) * static_cast<std::size_t>(size) +
                           static_cast<std::size_t>(x + margin));
      out.rgba[to] = c.r;
      out.rgba[to + 1] = c.g;
      out.rgba[to + 2] = c.b;
      // Painted cells are fully opaque; the margin and clear cells keep the alpha of 0 they began
      // with.
      out.rgba[to + 3] = 255;
    }
  }
  return out;
}

}  // namespace icon
