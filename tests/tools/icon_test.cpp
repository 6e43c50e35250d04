#include "icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/render/render.hpp"

namespace {

using icon::Part;

Part cell(const std::vector<Part>& mark, int x, int y) {
  return mark[static_cast<std::size_t>(y * icon::grid + x)];
}

// Every size shows the same mark, each grid cell a block of whole pixels in
// its part's colour: no blur at any size, the margin of a size that is no
// multiple of the grid clear.
TEST(Icon, EverySizeIsTheMarkInWholePixelsACell) {
  const std::vector<Part> mark = icon::mark();
  ASSERT_EQ(mark.size(), static_cast<std::size_t>(icon::grid * icon::grid));
  struct Case {
    int size, cell, margin;
  };
  for (const Case c : {Case{16, 1, 0}, Case{32, 2, 0}, Case{48, 3, 0}, Case{64, 4, 0},
                       Case{256, 16, 0}, Case{50, 3, 1}, Case{24, 1, 4}}) {
    const icon::RgbaImage out = icon::make_icon(c.size);
    ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(4 * c.size * c.size));
    int wrong = 0;
    for (int y = 0; y < c.size; ++y) {
      for (int x = 0; x < c.size; ++x) {
        const int gx = (x - c.margin) / c.cell, gy = (y - c.margin) / c.cell;
        const bool inside = x >= c.margin && y >= c.margin && gx < icon::grid && gy < icon::grid;
        const Part part = inside ? cell(mark, gx, gy) : Part::clear;
        const std::size_t at = 4 * static_cast<std::size_t>(y * c.size + x);
        const host::render::Rgb8 shown{out.rgba[at], out.rgba[at + 1], out.rgba[at + 2]};
        const bool right = part == Part::clear
                               ? out.rgba[at + 3] == 0
                               : out.rgba[at + 3] == 255 && shown == icon::colour(part);
        if (!right && ++wrong <= 3)
          ADD_FAILURE() << c.size << " px at " << x << "," << y;
      }
    }
    EXPECT_EQ(wrong, 0) << c.size << " px";
  }
}

// Relative luminance and the contrast of two colours, as WCAG reckons them.
double luminance(host::render::Rgb8 c) {
  auto linear = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(Part a, Part b) {
  const double la = luminance(icon::colour(a)), lb = luminance(icon::colour(b));
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What makes it read at 16 pixels: the letter is the font's B whole, one
// pixel a font pixel, clear of the frame on every side, and it and the frame
// stand out from the panel.
TEST(Icon, TheLetterIsTheFontsBWholeInsideTheFrame) {
  const std::vector<Part> mark = icon::mark();
  int left = icon::grid, top = icon::grid, right = -1, bottom = -1;
  for (int y = 0; y < icon::grid; ++y) {
    for (int x = 0; x < icon::grid; ++x) {
      if (cell(mark, x, y) != Part::letter)
        continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
      for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const Part next = cell(mark, x + dx, y + dy);
        EXPECT_TRUE(next == Part::letter || next == Part::panel) << x << "," << y;
      }
    }
  }
  ASSERT_GE(right, left);

  // The font's B, cropped to its ink, against the letter's cells.
  const auto& glyph = host::render::font_8x16['B'];
  int ink_top = 16, ink_left = 8;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if ((glyph[static_cast<std::size_t>(y)] >> (7 - x)) & 1)
        ink_top = std::min(ink_top, y), ink_left = std::min(ink_left, x);
  int inked = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool ink = (glyph[static_cast<std::size_t>(y)] >> (7 - x)) & 1;
      inked += ink;
      const int gx = left + x - ink_left, gy = top + y - ink_top;
      const bool on_grid = gx >= 0 && gy >= 0 && gx < icon::grid && gy < icon::grid;
      EXPECT_EQ(on_grid && cell(mark, gx, gy) == Part::letter, ink) << x << "," << y;
    }
  }
  EXPECT_GT(inked, 20);

  EXPECT_GE(contrast(Part::letter, Part::panel), 4.5);
  EXPECT_GE(contrast(Part::frame, Part::panel), 4.5);
}

}  // namespace
