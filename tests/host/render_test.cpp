// The screen as the adapter draws it: text cells, colours, blink, cursor and
// mode 19 through its palette.

#include "host/render/render.hpp"

#include <gtest/gtest.h>

#include <string>

namespace host::render {
namespace {

using machine::Attribute;
using machine::Position;
using std::chrono::milliseconds;

constexpr Rgb8 black{0, 0, 0}, blue{0, 0, 170}, red{170, 0, 0}, brown{170, 85, 0},
    light_green{85, 255, 85}, yellow{255, 255, 85}, white{255, 255, 255};

// The 9 x 16 pixels of the cell at `p`, '#' where `ink` shows and '.' where
// `paper` does; '?' for any other colour.
std::string cell_art(const Image& img, Position p, Rgb8 ink, Rgb8 paper) {
  std::string art;
  for (int line = 0; line < cell_height; ++line) {
    for (int x = 0; x < cell_width; ++x) {
      const Rgb8 c = img.at((p.column - 1) * cell_width + x, (p.row - 1) * cell_height + line);
      art += c == ink ? '#' : c == paper ? '.' : '?';
    }
    art += '\n';
  }
  return art;
}

// A cell's art with every pixel `c`.
std::string filled(char c) {
  std::string art;
  for (int line = 0; line < cell_height; ++line)
    art += std::string(cell_width, c) + '\n';
  return art;
}

Image text_image(const machine::TextBuffer& text, bool blink_on = true,
                 Position cursor = {25, 80}) {
  Image img;
  render_text(text, cursor, blink_on, img);
  return img;
}

TEST(RenderColours, SixBitIntensitiesBecomeEightBit) {
  struct Case {
    std::uint8_t six;
    std::uint8_t eight;
  };
  const Case cases[] = {{0, 0},    {1, 4},    {21, 85},  {31, 125},
                        {32, 130}, {42, 170}, {62, 251}, {63, 255}};
  for (const Case& c : cases)
    EXPECT_EQ(to_8bit(c.six), c.eight) << int{c.six};
  // Each is the nearest 8-bit value.
  for (int six = 0; six < 64; ++six) {
    EXPECT_LE(std::abs(to_8bit(static_cast<std::uint8_t>(six)) * 63.0 - six * 255.0), 31.5);
  }
}

TEST(RenderText, ScreenIsSeventyTwoHundredByFourHundred) {
  const Image img = text_image(machine::TextBuffer{});
  EXPECT_EQ(img.width, 720);
  EXPECT_EQ(img.height, 400);
}

TEST(RenderText, AGlyphInItsCellsColoursWithABlankNinthColumn) {
  machine::TextBuffer text;
  text.set_cell({3, 7}, 'A', Attribute::make(14, 1, false));
  const std::string expected =
      ".........\n"
      ".........\n"
      "...#.....\n"
      "..###....\n"
      ".##.##...\n"
      "##...##..\n"
      "##...##..\n"
      "#######..\n"
      "##...##..\n"
      "##...##..\n"
      "##...##..\n"
      "##...##..\n"
      ".........\n"
      ".........\n"
      ".........\n"
      ".........\n";
  EXPECT_EQ(cell_art(text_image(text), {3, 7}, yellow, blue), expected);
}

TEST(RenderText, TheVgaGlyphsInTheirNineColumnCells) {
  // The zero with its dot; a joint of the line-drawing range, whose bar runs
  // on through the ninth column; a joint below that range, whose ninth stays
  // blank; the double-line cross, whose gap in the ninth column is its own.
  const std::uint8_t codes[] = {'0', 0xC5, 0xB4, 0xCE};
  const std::string expected = R"(
......... ...##.... ...##.... ..##.##..
......... ...##.... ...##.... ..##.##..
..###.... ...##.... ...##.... ..##.##..
.##.##... ...##.... ...##.... ..##.##..
##...##.. ...##.... ...##.... ..##.##..
##...##.. ...##.... ...##.... ####.####
##.#.##.. ...##.... ...##.... .........
##.#.##.. ######### #####.... ####.####
##...##.. ...##.... ...##.... ..##.##..
##...##.. ...##.... ...##.... ..##.##..
.##.##... ...##.... ...##.... ..##.##..
..###.... ...##.... ...##.... ..##.##..
......... ...##.... ...##.... ..##.##..
......... ...##.... ...##.... ..##.##..
......... ...##.... ...##.... ..##.##..
......... ...##.... ...##.... ..##.##..
)";
  machine::TextBuffer text;
  for (std::size_t i = 0; i < std::size(codes); ++i)
    text.set_cell({1, 1 + static_cast<int>(i)}, codes[i], Attribute::make(15, 0, false));
  const Image img = text_image(text);
  std::string art = "\n";
  for (int line = 0; line < cell_height; ++line) {
    for (std::size_t i = 0; i < std::size(codes); ++i) {
      const std::string cell = cell_art(img, {1, 1 + static_cast<int>(i)}, white, black);
      art += (i ? " " : "") +
             cell.substr(static_cast<std::size_t>(line) * (cell_width + 1), cell_width);
    }
    art += '\n';
  }
  EXPECT_EQ(art, expected);
}

TEST(RenderText, NinthColumnRepeatsTheEighthOnlyForLineDrawingCodes) {
  struct Case {
    std::uint8_t code;
    bool repeats;
  };
  // Each of these has ink in its eighth column: line-drawing codes, signs,
  // the shades just below the line-drawing range.
  const Case cases[] = {{0xC4, true},  {0xC0, true},  {0xDB, true},  {0xDF, true},
                        {'*', false},  {'_', false},  {0xF1, false}, {0xB0, false},
                        {0xB1, false}, {0xB2, false}, {0x08, false}};
  for (const Case& c : cases) {
    machine::TextBuffer text;
    text.set_cell({1, 1}, c.code, Attribute::make(15, 0, false));
    const Image img = text_image(text);
    int eighth_inked = 0;
    for (int line = 0; line < cell_height; ++line) {
      const bool eighth = img.at(7, line) == white;
      eighth_inked += eighth;
      EXPECT_EQ(img.at(8, line), c.repeats && eighth ? white : black)
          << std::hex << int{c.code} << " line " << line;
    }
    EXPECT_GT(eighth_inked, 0) << std::hex << int{c.code};
  }
  // The horizontal line meets the next cell's.
  machine::TextBuffer text;
  text.set_cell({1, 1}, 0xC4, 0x0F);
  text.set_cell({1, 2}, 0xC4, 0x0F);
  const Image img = text_image(text);
  for (int x = 0; x < 2 * cell_width; ++x)
    EXPECT_EQ(img.at(x, 7), white) << x;
}

TEST(RenderText, SixteenColoursAtTheAdaptersIntensities) {
  const Rgb8 expected[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                             {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                             {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                             {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  machine::TextBuffer text;
  for (int colour = 0; colour < 16; ++colour) {
    // A full block in the colour, then a blank on it as background.
    text.set_cell({1, 1 + 2 * colour}, 0xDB, Attribute::make(colour, 0, false));
    text.set_cell({1, 2 + 2 * colour}, ' ', Attribute::make(0, colour, false));
  }
  const Image img = text_image(text);
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(img.at(2 * colour * cell_width + 4, 8), expected[colour]) << colour;
    if (colour < 8) {
      EXPECT_EQ(img.at((2 * colour + 1) * cell_width + 4, 8), expected[colour]) << colour;
    }
  }
  EXPECT_EQ(expected[6], brown);
}

TEST(RenderText, BlinkingCellShowsItsForegroundInOnePhaseOnly) {
  machine::TextBuffer text;
  text.set_cell({2, 2}, 0xDB, Attribute::make(15, 4, true));
  text.set_cell({2, 3}, 0xDB, Attribute::make(15, 4, false));
  const Image shown = text_image(text, true);
  const Image hidden = text_image(text, false);
  EXPECT_EQ(cell_art(shown, {2, 2}, white, red), filled('#'));
  EXPECT_EQ(cell_art(hidden, {2, 2}, white, red), filled('.'));
  // A cell without the blink bit looks the same in both phases.
  EXPECT_EQ(cell_art(shown, {2, 3}, white, red), cell_art(hidden, {2, 3}, white, red));
}

TEST(RenderText, CursorFillsScanLinesThirteenAndFourteenInTheForeground) {
  machine::TextBuffer text;
  text.set_cell({5, 10}, ' ', Attribute::make(10, 1, false));
  text.set_cell({6, 10}, 'A', Attribute::make(10, 1, false));
  std::string under_line;
  for (int line = 0; line < cell_height; ++line)
    under_line += line == 13 || line == 14 ? "#########\n" : ".........\n";
  EXPECT_EQ(cell_art(text_image(text, true, {5, 10}), {5, 10}, light_green, blue), under_line);
  // Hidden in the other phase.
  EXPECT_EQ(cell_art(text_image(text, false, {5, 10}), {5, 10}, light_green, blue),
            cell_art(text_image(text, true, {1, 1}), {5, 10}, light_green, blue));
  // Over a glyph, the two lines are filled whatever the glyph has there.
  const std::string over_glyph =
      cell_art(text_image(text, true, {6, 10}), {6, 10}, light_green, blue);
  EXPECT_EQ(over_glyph.substr(13 * 10, 20), "#########\n#########\n");
  EXPECT_EQ(over_glyph.substr(7 * 10, 10), "#######..\n");
}

TEST(Blink, SixteenFramesShownSixteenHiddenAtSeventyHertz) {
  struct Case {
    int ms;
    bool shown;
  };
  // Frame f begins at f / 70 s: frame 16 at 228.6 ms, 32 at 457.1 ms, 48 at
  // 685.7 ms; 10 s is frame 700, in the 44th period of 16.
  const Case cases[] = {{0, true},   {228, true}, {229, false}, {457, false},
                        {458, true}, {685, true}, {686, false}, {10'000, false}};
  for (const Case& c : cases)
    EXPECT_EQ(blink_shown(milliseconds(c.ms)), c.shown) << c.ms;
  EXPECT_EQ(next_blink_switch(milliseconds(0)), milliseconds(229));
  EXPECT_EQ(next_blink_switch(milliseconds(229)), milliseconds(458));
  EXPECT_EQ(next_blink_switch(milliseconds(300)), milliseconds(458));
}

TEST(RenderVga, PixelsThroughThePaletteFollowAPaletteWrite) {
  machine::Machine m;
  ASSERT_TRUE(m.set_mode(machine::VideoMode::vga));
  // A full block in palette index 2 at row 1, column 2: pixels x 8 to 15, y 0 to 7.
  m.vga.draw_character(1, 2, 0xDB, 2);
  Image img;
  render_screen(m, true, img);
  ASSERT_EQ(img.width, 320);
  ASSERT_EQ(img.height, 200);
  EXPECT_EQ(img.at(8, 0), (Rgb8{0, 170, 0}));
  EXPECT_EQ(img.at(15, 7), (Rgb8{0, 170, 0}));
  EXPECT_EQ(img.at(7, 0), black);
  m.port_write(0x3C8, 2);
  m.port_write(0x3C9, 10);
  m.port_write(0x3C9, 62);
  m.port_write(0x3C9, 33);
  render_screen(m, true, img);
  EXPECT_EQ(img.at(8, 0), (Rgb8{40, 251, 134}));
  EXPECT_EQ(img.at(7, 0), black);
}

}  // namespace
}  // namespace host::render
