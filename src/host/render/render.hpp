#pragma once
// What the adapter puts on the monitor, as an RGB image: the text mode as a
// VGA card draws it (720 x 400, 9 x 16 cells) and mode 19 (320 x 200 through
// the palette). Shared by the window and by the headless screenshots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/render/presenting.hpp"
#include "machine/machine.hpp"

namespace host::render {

inline constexpr int cell_width = 9;
inline constexpr int cell_height = 16;
inline constexpr int text_width = machine::text_columns * cell_width;  // 720
inline constexpr int text_height = machine::text_rows * cell_height;   // 400

// The scan lines of its cell that the cursor fills, as the BIOS sets it up
// for the colour text mode.
inline constexpr int cursor_first_line = 13;
inline constexpr int cursor_last_line = 14;

// The line-drawing codes, whose ninth column repeats the eighth so that
// horizontal lines run on into the next cell.
constexpr bool extends_into_ninth_column(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xDF;
}

// The adapter's 8 x 16 glyphs, code page 437 order, one byte a pixel row,
// the leftmost pixel in bit 7.
extern const std::array<std::array<std::uint8_t, 16>, 256> font_8x16;

// Packed 8-bit red, green, blue, row by row from the top left.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  void resize(int w, int h) {
    width = w;
    height = h;
    rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  }
  Rgb8 at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The text screen with the hardware cursor at `cursor`. `blink_on` is the
// blink phase: off, blinking cells show only their background and the
// cursor is hidden.
void render_text(const machine::TextBuffer& text, machine::Position cursor, bool blink_on,
                 Image& out);
// Mode 19 through its current palette.
void render_vga(const machine::Vga& vga, Image& out);
// Whichever of the two the machine shows now.
void render_screen(const machine::Machine& m, bool blink_on, Image& out);

}  // namespace host::render
