/*
 * Keeps mode 19's pixels, the characters drawn there and the palette. Drawing writes a glyph's
 * pixels and records its character in a parallel grid of cells, which clearing and scrolling treat
 * alike. A palette entry arrives as an index and three data bytes, and takes effect on the third.
 * Pixel and palette changes raise separate versions, so an observer can tell them apart.
 */
#include "machine/vga.hpp"

#include <algorithm>

namespace machine {

const std::array<Rgb, 16> text_colours = {{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

namespace {

constexpr std::array<std::uint8_t, 16> grey_ramp = {0,  5,  8,  11, 14, 17, 20, 24,
                                                    28, 32, 36, 40, 45, 50, 56, 63};

// Entries 32 to 247 are nine circles of 24 hues: three intensities (bright,
// dim, dark), each at three saturations. Going round a circle, one channel
// at a time climbs or falls through five levels: blue, magenta, red,
// yellow, green, cyan, and back towards blue.
constexpr std::uint8_t hue_levels[3][3][5] = {
    {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
    {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
    {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}},
};

Palette make_default_palette() {
  Palette p{};
  std::copy(text_colours.begin(), text_colours.end(), p.begin());
  for (int i = 0; i < 16; ++i)
    p[16 + i] = {grey_ramp[i], grey_ramp[i], grey_ramp[i]};
  // Nine circles of 24 fill 216 entries, so the loops stop with entry at 248.
  std::size_t entry = 32;
  for (const auto& intensity : hue_levels) {
    for (const auto& v : intensity) {
      // Each sixth of the circle: which channel moves, and whether it climbs.
      struct Leg {
        int channel;
        bool rising;
      };
      constexpr Leg legs[6] = {{0, true}, {2, false}, {1, true}, {0, false}, {2, true}, {1, false}};
      std::array<int, 3> level = {0, 0, 4};  // blue
      for (const Leg& leg : legs) {
        for (int step = 0; step < 4; ++step) {
          // Stored before the level moves, so each leg leaves its end point to the next and no
          // corner appears twice. The first circle starts {0, 0, 63}, {16, 0, 63}, {31, 0, 63},
          // {47, 0, 63}, and the second leg opens with {63, 0, 63}.
          p[entry++] = {v[level[0]], v[level[1]], v[level[2]]};
          level[static_cast<std::size_t>(leg.channel)] += leg.rising ? 1 : -1;
        }
      }
    }
  }
  // 248 to 255 stay black.
  return p;
}

}  // namespace

const Palette& default_palette() {
  static const Palette palette = make_default_palette();
  return palette;
}

Vga::Vga() {
  std::copy(text_colours.begin(), text_colours.end(), palette_.begin());
}

void Vga::enter_mode_19() {
  clear();
  palette_ = default_palette();
  // Drops a half-written entry, so the next data byte counts as red.
  dac_component_ = 0;
  ++palette_version_;
}

void Vga::leave_mode_19() {
  // Entries from 16 up keep what mode 19 left in them, and the pixels stay as they were.
  std::copy(text_colours.begin(), text_colours.end(), palette_.begin());
  dac_component_ = 0;
  ++palette_version_;
}

void Vga::clear() {
  pixels_.fill(0);
  text_cells_.fill({});
  ++pixels_version_;
}

void Vga::draw_character(int row, int column, std::uint8_t character, std::uint8_t colour) {
  const auto& glyph = font_8x8[character];
  // Row and column count from 1 and must lie on the screen, since they index both arrays
  // unchecked. Row 2, column 3 starts at x 16, y 8.
  const int x0 = 8 * (column - 1), y0 = 8 * (row - 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Bit 7 is the leftmost pixel. Clear bits write 0, which erases whatever the cell showed
      // before.
      const bool set = (glyph[static_cast<std::size_t>(y)] >> (7 - x)) & 1;
      pixels_[static_cast<std::size_t>((y0 + y) * vga_width + x0 + x)] = set ? colour : 0;
    }
  }
  text_cells_[static_cast<std::size_t>((row - 1) * vga_text_columns + column - 1)] = {character,
                                                                                      colour};
  ++pixels_version_;
}

void Vga::scroll_text_up() {
  constexpr std::size_t text_row_pixels = 8 * vga_width;
  std::copy(pixels_.begin() + text_row_pixels, pixels_.end(), pixels_.begin());
  std::fill(pixels_.end() - text_row_pixels, pixels_.end(), std::uint8_t{0});
  // The cells move with the pixels, or they would name characters no longer drawn there.
  std::copy(text_cells_.begin() + vga_text_columns, text_cells_.end(), text_cells_.begin());
  std::fill(text_cells_.end() - vga_text_columns, text_cells_.end(), TextCell{});
  ++pixels_version_;
}

void Vga::write_dac_index(std::uint8_t index) {
  dac_index_ = index;
  dac_component_ = 0;
}

std::optional<int> Vga::write_dac_data(std::uint8_t value) {
  // Held back until blue arrives, so the palette never holds a half-changed colour. Six bits are
  // kept: 0xFF stores 63.
  dac_pending_[static_cast<std::size_t>(dac_component_)] = value & 0x3F;
  if (++dac_component_ < 3)
    return std::nullopt;
  // Saved before the index advances, which lets consecutive entries be loaded without setting the
  // index again.
  const int entry = dac_index_;
  palette_[dac_index_] = dac_pending_;
  ++dac_index_;  // wraps from 255 to 0
  dac_component_ = 0;
  ++palette_version_;
  return entry;
}

}  // namespace machine
