#pragma once
// The title picture's readable source and the constant data made from it.
//
// The source is three layers of 25 rows, one row a line, each row its 80
// cells between two '|' marks (so an editor that trims trailing blanks cannot
// shorten a row). A layer begins with its name on a line of its own:
//
//   characters   each cell's glyph, as the code page 437 glyph in UTF-8
//   foreground   each cell's text colour, one hex digit 0 to F
//   background   each cell's background 0 to 7; 8 to F is the same
//                background with the blink bit (the attribute's high digit)
//
// Lines that begin with '#' and empty lines are skipped.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace picture {

inline constexpr int columns = 80;
inline constexpr int rows = 25;
using ScreenImage = std::array<std::uint8_t, 2 * columns * rows>;

// Throws std::runtime_error naming the line when the source is malformed.
ScreenImage parse_source(std::string_view source);

// The C++ source of the constant `assets::title_picture` holding `image`.
std::string constant_source(const ScreenImage& image);

}  // namespace picture
