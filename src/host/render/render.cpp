/*
 * Draws the machine's screen into an RGB image, which each renderer first sizes to its mode. Text
 * goes cell by cell: attribute, blink phase and cursor settle which of a cell's pixels are ink,
 * and each pixel takes the foreground or background colour. Mode 19 looks its pixels up in the
 * current palette.
 */
#include "host/render/render.hpp"

namespace host::render {

namespace {

const std::array<Rgb8, 16>& text_rgb() {
  // Converted on the first call and kept, since the sixteen text colours are constant.
  static const std::array<Rgb8, 16> colours = [] {
    std::array<Rgb8, 16> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = to_8bit(machine::text_colours[i]);
    return out;
  }();
  return colours;
}

// Does no bounds check: x and y must lie within the size the image was last given.
void put(Image& img, int x, int y, Rgb8 c) {
  const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                             static_cast<std::size_t>(x));
  img.rgb[i] = c.r;
  img.rgb[i + 1] = c.g;
  img.rgb[i + 2] = c.b;
}

}  // namespace

void render_text(const machine::TextBuffer& text, machine::Position cursor, bool blink_on,
                 Image& out) {
  out.resize(text_width, text_height);
  const auto& colours = text_rgb();
  for (int row = 1; row <= machine::text_rows; ++row) {
    for (int column = 1; column <= machine::text_columns; ++column) {
      const machine::Position p{row, column};
      const std::uint8_t code = text.character(p);
      const std::uint8_t attribute = text.attribute(p);
      const Rgb8 background = colours[machine::Attribute::background(attribute)];
      const Rgb8 foreground = colours[machine::Attribute::foreground(attribute)];
      const bool glyph_shown = blink_on || !machine::Attribute::blink(attribute);
      // Text positions count from 1, so a cursor outside the screen's rows and columns matches no
      // cell and is not drawn.
      const bool cursor_here = blink_on && p == cursor;
      const auto& glyph = font_8x16[code];
      const int x0 = (column - 1) * cell_width;
      const int y0 = (row - 1) * cell_height;
      for (int line = 0; line < cell_height; ++line) {
        // Bits 8..1 are the glyph's eight columns, bit 0 the ninth.
        unsigned bits = glyph_shown ? glyph[static_cast<std::size_t>(line)] << 1 : 0u;
        // The eighth column, now in bit 1, is copied to bit 0: a glyph row of 0xFF is shifted to
        // 0x1FE and becomes 0x1FF. Other codes keep a blank ninth column.
        if (extends_into_ninth_column(code))
          bits |= (bits >> 1) & 1u;
        // Comes after the glyph so that the cursor covers it, all nine columns in the cell's
        // foreground colour.
        if (cursor_here && line >= cursor_first_line && line <= cursor_last_line)
          bits = 0x1FF;
        for (int x = 0; x < cell_width; ++x) {
          const bool ink = (bits >> (cell_width - 1 - x)) & 1u;
          put(out, x0 + x, y0 + line, ink ? foreground : background);
        }
      }
    }
  }
}

void render_vga(const machine::Vga& vga, Image& out) {
  out.resize(machine::vga_width, machine::vga_height);
  std::array<Rgb8, 256> colours;
  // Converting the 256 palette entries once leaves a plain lookup for each pixel.
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = to_8bit(vga.palette()[i]);
  const auto& pixels = vga.pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Rgb8 c = colours[pixels[i]];
    out.rgb[3 * i] = c.r;
    out.rgb[3 * i + 1] = c.g;
    out.rgb[3 * i + 2] = c.b;
  }
}

void render_screen(const machine::Machine& m, bool blink_on, Image& out) {
  if (m.mode == machine::VideoMode::vga) {
    render_vga(m.vga, out);
  } else {
    render_text(m.text, m.cursor, blink_on, out);
  }
}

}  // namespace host::render
