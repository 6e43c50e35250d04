/*
 * Checks the palette, the 8 x 8 font and the drawing of characters in the 320 by 200 graphics
 * mode, then the switch between that mode and text on a whole machine. Palette entries are built
 * from three successive data writes after an index write, so those tests depend on the order of
 * calls. Drawing and scrolling keep two records in step, the pixels and the character and colour
 * of each text cell, and the tests look at both.
 */
#include "machine/vga.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace machine {
namespace {

TEST(DefaultPalette, TextColoursGreyRampHueCirclesAndBlack) {
  const Palette& p = default_palette();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(p[static_cast<std::size_t>(i)], text_colours[static_cast<std::size_t>(i)]);
  EXPECT_EQ(p[6], (Rgb{42, 21, 0}));  // brown, not dark yellow
  const std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(p[static_cast<std::size_t>(16 + i)], (Rgb{greys[i], greys[i], greys[i]}));
  struct Entry {
    int index;
    Rgb rgb;
  };
  // The colours from 32 on form circles of 24 hues, running from blue through magenta, red,
  // yellow, green and cyan back towards blue. Nine circles end at 32 + 9 * 24 - 1 = 247, the last
  // entry sampled here. Entries 32, 56 and 80 start circles that grow paler, while 104 and 176
  // start darker ones.
  const Entry hues[] = {{32, {0, 0, 63}},   {33, {16, 0, 63}}, {36, {63, 0, 63}},
                        {40, {63, 0, 0}},   {44, {63, 63, 0}}, {48, {0, 63, 0}},
                        {52, {0, 63, 63}},  {55, {0, 16, 63}}, {56, {31, 31, 63}},
                        {80, {45, 45, 63}}, {104, {0, 0, 28}}, {112, {28, 0, 0}},
                        {176, {0, 0, 16}},  {191, {4, 16, 0}}, {247, {11, 12, 16}}};
  for (const Entry& e : hues)
    EXPECT_EQ(p[static_cast<std::size_t>(e.index)], e.rgb) << e.index;
  for (int i = 248; i < 256; ++i)
    EXPECT_EQ(p[static_cast<std::size_t>(i)], (Rgb{0, 0, 0}));
}

TEST(Dac, IndexThenRedGreenBlueThenTheIndexMovesOn) {
  Vga v;
  v.enter_mode_19();
  v.write_dac_index(2);
  EXPECT_FALSE(v.write_dac_data(0).has_value());
  EXPECT_FALSE(v.write_dac_data(62).has_value());
  EXPECT_EQ(v.palette()[2], (default_palette()[2]));  // nothing shows before the blue
  // The blue write returns the index of the entry it completed; the two before it return nothing.
  EXPECT_EQ(v.write_dac_data(0), 2);
  EXPECT_EQ(v.palette()[2], (Rgb{0, 62, 0}));
  // Only the low six bits count, and the next three writes set entry 3.
  v.write_dac_data(0xFF);
  v.write_dac_data(0x40);
  // Kept to six bits, 0xFF, 0x40 and 0x41 become 63, 0 and 1.
  EXPECT_EQ(v.write_dac_data(0x41), 3);
  EXPECT_EQ(v.palette()[3], (Rgb{63, 0, 1}));
}

TEST(Dac, AnIndexWriteStartsAFreshEntry) {
  Vga v;
  v.write_dac_index(5);
  v.write_dac_data(10);
  // The lone red value 10 is dropped. If it were kept, the 1 and 2 below would complete an entry
  // as its green and blue.
  v.write_dac_index(7);
  v.write_dac_data(1);
  v.write_dac_data(2);
  EXPECT_EQ(v.write_dac_data(3), 7);
  EXPECT_EQ(v.palette()[7], (Rgb{1, 2, 3}));
}

TEST(Dac, IndexWrapsAfterTheLastEntry) {
  Vga v;
  v.write_dac_index(255);
  for (int i = 0; i < 3; ++i)
    v.write_dac_data(9);
  // Three writes completed entry 255, so these two and the one below belong to entry 0.
  for (int i = 0; i < 2; ++i)
    v.write_dac_data(4);
  EXPECT_EQ(v.write_dac_data(4), 0);
  EXPECT_EQ(v.palette()[0], (Rgb{4, 4, 4}));
}

TEST(Mode19, LeavingRestoresTheSixteenTextColoursOnly) {
  Vga v;
  v.enter_mode_19();
  v.write_dac_index(4);
  for (int i = 0; i < 6; ++i)
    v.write_dac_data(1);  // entries 4 and 5
  v.write_dac_index(20);
  for (int i = 0; i < 3; ++i)
    v.write_dac_data(2);
  v.leave_mode_19();
  EXPECT_EQ(v.palette()[4], text_colours[4]);
  EXPECT_EQ(v.palette()[5], text_colours[5]);
  // Entry 20 is the grey {14, 14, 14} by default, so this value shows that the write survived and
  // the entry was not reset.
  EXPECT_EQ(v.palette()[20], (Rgb{2, 2, 2}));
}

// Row `row` of a glyph of the 8 x 8 font as art: '#' a set pixel, '.' a clear one.
std::string art_of(std::uint8_t code, int row) {
  std::string art;
  // The top bit is the leftmost pixel: x = 0 shifts by 7 and x = 7 by 0.
  for (int x = 0; x < 8; ++x)
    art += (font_8x8[code][static_cast<std::size_t>(row)] >> (7 - x)) & 1 ? '#' : '.';
  return art;
}

TEST(Font8x8, TheIbmBiosGlyphsInCodePage437Order) {
  // The zero crossed by its diagonal, a letter, a control code's picture, a
  // guillemet of the upper half, a box-drawing joint, the full block; then
  // the three blanks 0x00, the space and 0xFF.
  const std::uint8_t codes[] = {'0', 'A', 0x01, 0xAF, 0xC5, 0xDB, 0x00, ' ', 0xFF};
  // Each string is one pixel row across all nine glyphs, in the order of `codes`; a single glyph
  // is read downwards, eight characters wide.
  const std::string rows[8] = {
      ".#####.. ..##.... .######. ........ ...##... ######## ........ ........ ........",
      "##...##. .####... #......# ##..##.. ...##... ######## ........ ........ ........",
      "##..###. ##..##.. #.#..#.# .##..##. ...##... ######## ........ ........ ........",
      "##.####. ##..##.. #......# ..##..## ...##... ######## ........ ........ ........",
      "####.##. ######.. #.####.# .##..##. ######## ######## ........ ........ ........",
      "###..##. ##..##.. #..##..# ##..##.. ...##... ######## ........ ........ ........",
      ".#####.. ##..##.. #......# ........ ...##... ######## ........ ........ ........",
      "........ ........ .######. ........ ...##... ######## ........ ........ ........",
  };
  for (int row = 0; row < 8; ++row) {
    std::string art;
    for (const std::uint8_t code : codes)
      art += (art.empty() ? "" : " ") + art_of(code, row);
    EXPECT_EQ(art, rows[row]) << "row " << row;
  }
}

TEST(Mode19, CharacterCellsAreEightByEight) {
  Vga v;
  v.enter_mode_19();
  v.draw_character(2, 3, 0xDB, 18);  // a full block: every pixel of its cell
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Row 2, column 3 starts at x = (3 - 1) * 8 = 16 and y = (2 - 1) * 8 = 8.
      const bool inside = x >= 16 && x < 24 && y >= 8 && y < 16;
      ASSERT_EQ(v.pixel(x, y), inside ? 18 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(v.text_cell(2, 3).character, 0xDB);
  EXPECT_EQ(v.text_cell(2, 3).colour, 18);
}

TEST(Mode19, GlyphPixelsTakeTheColourTheRestIndexZero) {
  Vga v;
  v.enter_mode_19();
  v.draw_character(25, 40, 0xDB, 7);
  // Drawn over a solid block of colour 7, so a glyph that left its clear pixels alone would show 7
  // there instead of 0. Row 25, column 40 starts at (312, 192), which makes (319, 199) the last
  // pixel of the screen.
  v.draw_character(25, 40, 'A', 2);
  EXPECT_EQ(v.pixel(312, 192), 0);  // '.' of "..###..."
  EXPECT_EQ(v.pixel(314, 192), 2);
  EXPECT_EQ(v.pixel(319, 199), 0);
}

TEST(Mode19, ScrollMovesEightPixelRowsAndFillsIndexZero) {
  Vga v;
  v.enter_mode_19();
  v.draw_character(2, 1, 0xDB, 9);
  v.draw_character(25, 1, 0xDB, 9);
  // The block in row 2 moves from y = 8 to 0 and the one in row 25 from 192 to 184, leaving the
  // bottom eight pixel rows to be cleared.
  v.scroll_text_up();
  EXPECT_EQ(v.pixel(0, 0), 9);
  EXPECT_EQ(v.pixel(0, 8), 0);
  EXPECT_EQ(v.pixel(0, 184), 9);
  EXPECT_EQ(v.pixel(0, 192), 0);
  EXPECT_EQ(v.text_cell(1, 1).character, 0xDB);
  EXPECT_EQ(v.text_cell(25, 1).character, ' ');
}

TEST(MachineModes, NoMode19MeansNothingChanges) {
  Machine m;
  m.vga_available = false;
  // The cell and the cursor get values that a completed change of mode would wipe, so a refused
  // switch that had already touched either would show.
  m.text.set_cell({3, 3}, 'x', 0x4E);
  m.cursor = {9, 9};
  EXPECT_FALSE(m.set_mode(VideoMode::vga));
  EXPECT_EQ(m.mode, VideoMode::text);
  EXPECT_EQ(m.text.character({3, 3}), 'x');
  EXPECT_EQ(m.cursor, (Position{9, 9}));
}

TEST(MachineModes, BackToTextClearsToLightGreyAndHomesTheCursor) {
  Machine m;
  m.text.set_cell({3, 3}, 'x', 0x4E);
  ASSERT_TRUE(m.set_mode(VideoMode::vga));
  EXPECT_EQ(m.vga.palette(), default_palette());
  m.cursor = {5, 6};
  ASSERT_TRUE(m.set_mode(VideoMode::text));
  EXPECT_EQ(m.text.character({3, 3}), ' ');
  EXPECT_EQ(m.text.attribute({3, 3}), 0x07);
  EXPECT_EQ(m.cursor, (Position{1, 1}));
}

}  // namespace
}  // namespace machine
