/*
 * Turns RGB colours into what a terminal is told, in two steps: to_term_colour or text_term_colour
 * reduces a colour to a number for the mode, and append_sgr_colour spells that number as SGR
 * parameters. Both steps must get the same mode, since the number carries no sign of its own: 6 is
 * a near-black blue in truecolor but brown in basic_16. The searches for a nearest colour compare
 * squared RGB distances and keep the earlier candidate on a tie.
 */
#include "host/terminal/colours.hpp"

#include <cstdlib>
#include <string_view>

namespace host::terminal {

namespace {

constexpr std::array<std::uint8_t, 6> cube_levels = {0, 95, 135, 175, 215, 255};

// The bytes are promoted to int, so differences may be negative; the largest sum, 3 * 255 * 255 =
// 195075, fits easily.
int squared_distance(Rgb8 a, Rgb8 b) {
  const int r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b;
  return r * r + g * g + bl * bl;
}

// Returns the index 0 to 5, not the level itself. A tie keeps the lower level: 115 lies 20 from
// both 95 and 135 and gives 1.
int nearest_cube_level(std::uint8_t value) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    const int d = value - cube_levels[static_cast<std::size_t>(i)];
    const int best_d = value - cube_levels[static_cast<std::size_t>(best)];
    if (d * d < best_d * best_d)
      best = i;
  }
  return best;
}

// The SGR colours in the adapter's order: its blue (1) is SGR's 4, its brown
// (6) SGR's yellow 3, which the Linux console and VGA-like palettes show brown.
constexpr std::array<int, 8> sgr_of_text_colour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

ColourMode choose_colour_mode(const ColourEnvironment& env) {
  // A null pointer must not reach string_view, so an unset TERM becomes an empty one.
  const std::string_view term = env.term ? env.term : "";
  // tmux also calls its terminal screen, but sets TMUX and keeps 24-bit colours.
  const bool under_screen = env.sty || (term.starts_with("screen") && !env.tmux);
  if (env.colorterm && !under_screen) {
    const std::string_view c = env.colorterm;
    if (c == "truecolor" || c == "24bit")
      return ColourMode::truecolor;
  }
  if (term == "linux")
    return ColourMode::basic_16;
  return ColourMode::indexed_256;
}

ColourMode choose_colour_mode() {
  return choose_colour_mode(ColourEnvironment{std::getenv("COLORTERM"), std::getenv("TERM"),
                                              std::getenv("STY"), std::getenv("TMUX")});
}

std::uint8_t nearest_256(Rgb8 rgb) {
  // Per channel the nearest level gives the nearest point of the cube.
  const int r = nearest_cube_level(rgb.r), g = nearest_cube_level(rgb.g),
            b = nearest_cube_level(rgb.b);
  const Rgb8 cube = {cube_levels[static_cast<std::size_t>(r)],
                     cube_levels[static_cast<std::size_t>(g)],
                     cube_levels[static_cast<std::size_t>(b)]};
  // For 170, 85, 0 the levels are 175, 95, 0, at indices 3, 1, 0: 16 + 108 + 6 + 0 = 130.
  int best = 16 + 36 * r + 6 * g + b;
  int best_distance = squared_distance(rgb, cube);
  // The greys run from 8 to 238 in steps of 10. One wins only when strictly closer than the cube's
  // point: 128, 128, 128 is 147 from the cube's 135s but exactly grey 12, so it gives 244.
  for (int i = 0; i < 24; ++i) {
    const auto level = static_cast<std::uint8_t>(8 + 10 * i);
    const int d = squared_distance(rgb, {level, level, level});
    if (d < best_distance) {
      best_distance = d;
      best = 232 + i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

namespace {

// `count` limits the search to the first text colours, 8 leaving out the bright ones; it may not
// exceed 16, the size of the table.
std::uint8_t nearest_text_colour(Rgb8 rgb, int count) {
  int best = 0;
  int best_distance = squared_distance(rgb, render::to_8bit(machine::text_colours[0]));
  for (int i = 1; i < count; ++i) {
    const int d =
        squared_distance(rgb, render::to_8bit(machine::text_colours[static_cast<std::size_t>(i)]));
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace

std::uint8_t nearest_16(Rgb8 rgb) {
  return nearest_text_colour(rgb, 16);
}

std::uint8_t nearest_8(Rgb8 rgb) {
  return nearest_text_colour(rgb, 8);
}

TermColour to_term_colour(Rgb8 rgb, ColourMode mode) {
  switch (mode) {
    case ColourMode::truecolor:
      // Each channel is widened to 32 bits before its shift: 170, 85, 0 becomes 0xAA5500.
      return (TermColour{rgb.r} << 16) | (TermColour{rgb.g} << 8) | rgb.b;
    case ColourMode::indexed_256:
      return nearest_256(rgb);
    case ColourMode::basic_16:
      return nearest_16(rgb);
  }
  return 0;
}

// Only the low four bits of `n` count, which keeps the table index in range.
TermColour text_term_colour(int n, ColourMode mode) {
  if (mode == ColourMode::basic_16)
    return static_cast<TermColour>(n & 15);
  return to_term_colour(render::to_8bit(machine::text_colours[static_cast<std::size_t>(n & 15)]),
                        mode);
}

void append_sgr_colour(std::string& out, TermColour colour, bool background, ColourMode mode) {
  switch (mode) {
    case ColourMode::truecolor:
      out += background ? "48;2;" : "38;2;";
      out += std::to_string((colour >> 16) & 0xFF);
      out += ';';
      out += std::to_string((colour >> 8) & 0xFF);
      out += ';';
      out += std::to_string(colour & 0xFF);
      return;
    case ColourMode::indexed_256:
      out += background ? "48;5;" : "38;5;";
      out += std::to_string(colour);
      return;
    case ColourMode::basic_16: {
      // The low three bits pick the hue and bit 3 adds 60 for the bright range: 14 has hue 6,
      // SGR's 3, so it is written 93 as foreground and 103 as background.
      const int base = sgr_of_text_colour[colour & 7];
      const bool bright = (colour & 8) != 0;
      out += std::to_string((background ? 40 : 30) + (bright ? 60 : 0) + base);
      return;
    }
  }
}

}  // namespace host::terminal
