/*
 * Checks how the terminal host picks and writes colours, from a text colour or an RGB value down
 * to the SGR parameters. text_term_colour and append_sgr_colour are tested as a pair, and must be
 * given the same mode, since a TermColour means something different in each. The nearest_
 * functions and choose_colour_mode are tested on their own, with the environment handed over as a
 * struct of strings. Each test walks a table and labels a failure with its row.
 */
#include "host/terminal/colours.hpp"

#include <gtest/gtest.h>

#include <string>

namespace host::terminal {
namespace {

// Starts from an empty string, so the expected values are bare parameters, without the escape
// sequence's opening or its final m.
std::string sgr(TermColour c, bool background, ColourMode mode) {
  std::string out;
  append_sgr_colour(out, c, background, mode);
  return out;
}

// Each text colour in the three modes, foreground and background. Brown (6)
// is 170, 85, 0 in truecolor, #af5f00 in 256 colours and SGR 33 in 16, which
// the Linux console shows brown: never yellow.
TEST(TerminalColours, TheSixteenTextColoursInEachMode) {
  struct Case {
    int colour;
    const char* truecolor;
    int index_256;
    const char* basic_foreground;
    const char* basic_background;
  };
  // Text colours have blue as bit 0 and red as bit 2, SGR the reverse, so colour 1 is 34 and
  // colour 4 is 31. Colours 8 to 15 use the bright ranges from 90 and 100. Cube entries are 16 +
  // 36r + 6g + b: brown is 16 + 36 * 3 + 6 * 1 + 0 = 130.
  const Case cases[] = {
      {0, "38;2;0;0;0", 16, "30", "40"},         {1, "38;2;0;0;170", 19, "34", "44"},
      {2, "38;2;0;170;0", 34, "32", "42"},       {3, "38;2;0;170;170", 37, "36", "46"},
      {4, "38;2;170;0;0", 124, "31", "41"},      {5, "38;2;170;0;170", 127, "35", "45"},
      {6, "38;2;170;85;0", 130, "33", "43"},     {7, "38;2;170;170;170", 248, "37", "47"},
      {8, "38;2;85;85;85", 240, "90", "100"},    {9, "38;2;85;85;255", 63, "94", "104"},
      {10, "38;2;85;255;85", 83, "92", "102"},   {11, "38;2;85;255;255", 87, "96", "106"},
      {12, "38;2;255;85;85", 203, "91", "101"},  {13, "38;2;255;85;255", 207, "95", "105"},
      {14, "38;2;255;255;85", 227, "93", "103"}, {15, "38;2;255;255;255", 231, "97", "107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    EXPECT_EQ(sgr(text_term_colour(c.colour, ColourMode::truecolor), false, ColourMode::truecolor),
              c.truecolor);
    // Compared as a plain number; the written form of an index is checked once after the loop.
    EXPECT_EQ(text_term_colour(c.colour, ColourMode::indexed_256),
              static_cast<TermColour>(c.index_256));
    EXPECT_EQ(sgr(text_term_colour(c.colour, ColourMode::basic_16), false, ColourMode::basic_16),
              c.basic_foreground);
    EXPECT_EQ(sgr(text_term_colour(c.colour, ColourMode::basic_16), true, ColourMode::basic_16),
              c.basic_background);
  }
  EXPECT_EQ(sgr(130, true, ColourMode::indexed_256), "48;5;130");
  // A truecolor TermColour packs red highest: 0xAA, 0x55, 0x00 are 170, 85, 0.
  EXPECT_EQ(sgr(0xAA5500, true, ColourMode::truecolor), "48;2;170;85;0");
}

TEST(TerminalColours, AnyColourToTheNearestCubeOrGreyEntry) {
  struct Case {
    Rgb8 rgb;
    int index;
  };
  // Greys 232 to 255 run from 8 to 238 in steps of 10, so pure black and white come from the cube.
  // For 60, 60, 70 the squared distance is 132 to entry 238 (68 each) and 152 to 237 (58 each).
  const Case cases[] = {
      {{0, 0, 0}, 16},        {{255, 255, 255}, 231}, {{8, 8, 8}, 232},
      {{128, 128, 128}, 244}, {{238, 238, 238}, 255}, {{95, 135, 175}, 67},
      {{100, 0, 0}, 52},      {{170, 85, 0}, 130},    {{60, 60, 70}, 238},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearest_256(c.rgb), c.index) << int{c.rgb.r} << "," << int{c.rgb.g};
}

TEST(TerminalColours, AnyColourToTheNearestTextColourInSixteenColours) {
  struct Case {
    Rgb8 rgb;
    int colour;
  };
  // Dark red 100, 0, 0 is nearer to 170, 0, 0 than to black, by 70 against 100.
  const Case cases[] = {
      {{160, 80, 10}, 6},  // a palette brown stays brown
      {{250, 250, 90}, 14}, {{100, 0, 0}, 4}, {{10, 10, 10}, 0}, {{70, 70, 80}, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearest_16(c.rgb), c.colour) << int{c.rgb.r} << "," << int{c.rgb.g};
}

TEST(TerminalColours, AutomaticModeFromTheEnvironment) {
  struct Case {
    ColourEnvironment env;
    ColourMode mode;
  };
  // The fields are COLORTERM, TERM, STY and TMUX, in that order. A COLORTERM of "yes" does not
  // count as truecolor, and a missing TERM still gives 256 colours.
  const Case cases[] = {
      {{"truecolor", "xterm-256color"}, ColourMode::truecolor},
      {{"24bit", "linux"}, ColourMode::truecolor},
      {{nullptr, "linux"}, ColourMode::basic_16},
      {{nullptr, "xterm-256color"}, ColourMode::indexed_256},
      {{"yes", "tmux-256color"}, ColourMode::indexed_256},
      {{nullptr, nullptr}, ColourMode::indexed_256},
      // GNU screen started from a truecolor terminal keeps its COLORTERM but
      // shows no 24-bit colour: known by STY, or by its TERM outside tmux.
      {{"truecolor", "screen.xterm-256color", "1234.pts-0.host"}, ColourMode::indexed_256},
      {{"truecolor", "xterm-256color", "1234.pts-0.host"}, ColourMode::indexed_256},
      {{"24bit", "screen-256color"}, ColourMode::indexed_256},
      {{"truecolor", "screen"}, ColourMode::indexed_256},
      {{nullptr, "screen.linux", "1234.tty1.host"}, ColourMode::indexed_256},
      // tmux calls itself screen too, and passes 24-bit colours on.
      {{"truecolor", "screen-256color", nullptr, "/tmp/tmux-1000/default,1,0"},
       ColourMode::truecolor},
      {{"truecolor", "tmux-256color", nullptr, "/tmp/tmux-1000/default,1,0"},
       ColourMode::truecolor},
      // screen inside tmux is still screen.
      {{"truecolor", "screen", "1234.pts-0.host", "/tmp/tmux-1000/default,1,0"},
       ColourMode::indexed_256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_colour_mode(c.env), c.mode)
        << (c.env.colorterm ? c.env.colorterm : "-") << " " << (c.env.term ? c.env.term : "-")
        << " STY " << (c.env.sty ? c.env.sty : "-") << " TMUX " << (c.env.tmux ? c.env.tmux : "-");
  }
}

}  // namespace
}  // namespace host::terminal
