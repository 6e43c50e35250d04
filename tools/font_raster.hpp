#pragma once
// A TrueType font of pixel outlines (the Ultimate Oldschool PC Font Pack's
// ROM fonts, Debian's fonts-pc) rasterised into the adapter's character cells:
// monochrome, at the font's native pixel size, each code page 437 code
// through its Unicode character.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace font_raster {

inline constexpr int cell_width = 8;

// One glyph's rows, one byte a row, the leftmost pixel in bit 7.
using Cell = std::vector<std::uint8_t>;

// A glyph as the rasteriser hands it over: a box of pixels whose top left
// lies `left` pixels right of the pen and `top` pixels above the baseline.
struct Bitmap {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  std::vector<bool> pixels;  // row by row from the top

  bool at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// `glyph` in a cell `height` rows tall whose baseline lies `ascender` rows
// below its top. Throws std::runtime_error when a set pixel falls outside the
// cell; pixels left unset may lie anywhere.
Cell place_in_cell(const Bitmap& glyph, int ascender, int height);

// The 256 glyphs of the font at `path`, the glyph of code c being that of the
// character `unicode[c]`. Throws std::runtime_error, naming the code, when
// the font has no glyph for a character, when a glyph is not one cell wide or
// sets a pixel outside its cell, and when `height` is not the font's own
// pixel size (its ascender and descender one cell apart, one pixel a whole
// number of font units).
std::vector<Cell> rasterise(const std::string& path, int height,
                            const std::array<char32_t, 256>& unicode);

// The C++ source of `const std::array<std::array<std::uint8_t, height>, 256>
// ns::name` holding `glyphs`, with a first line saying where they came from.
std::string constant_source(const std::vector<Cell>& glyphs, const std::string& ns,
                            const std::string& name, const std::string& origin);

}  // namespace font_raster
