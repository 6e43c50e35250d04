/*
 * Builds views of the screen without copying a machine's text or pixels: they refer to its memory,
 * so the machine must outlive them. Only drawing a line over the bottom row copies the text, into
 * an image the caller owns.
 */
#include "host/render/screen_view.hpp"

#include <algorithm>

namespace host::render {

ScreenView ScreenView::of(const machine::Machine& m) {
  return {m.mode,           m.text.bytes(),         m.cursor,
          m.vga.pixels(),   &m.vga.palette(),       m.vga.text_cells(),
          m.text.version(), m.vga.pixels_version(), m.vga.palette_version()};
}

ScreenView with_bottom_line(const ScreenView& view, std::string_view line, std::uint8_t attribute,
                            TextImage& image) {
  std::copy(view.text.begin(), view.text.end(), image.begin());
  // With 80 columns and 25 rows of two-byte cells, the bottom row starts at 2 * 80 * 24 = 3840.
  constexpr auto bottom =
      static_cast<std::size_t>(2 * machine::text_columns * (machine::text_rows - 1));
  for (std::size_t column = 0; column < static_cast<std::size_t>(machine::text_columns); ++column) {
    image[bottom + 2 * column] =
        column < line.size() ? static_cast<std::uint8_t>(line[column]) : ' ';
    image[bottom + 2 * column + 1] = attribute;
  }
  ScreenView over = view;
  // From here the view reads `image`, which must outlive it; the versions stay those of `view`, so
  // they do not tell one line from another.
  over.text = std::span<const std::uint8_t, machine::screen_image_bytes>(image);
  over.bottom_line_over = true;
  return over;
}

bool has_blinking_cells(const ScreenView& view) {
  if (view.mode != machine::VideoMode::text)
    return false;
  // Attributes are the odd bytes, each after its character.
  for (std::size_t i = 1; i < view.text.size(); i += 2) {
    if (machine::Attribute::blink(view.text[i]))
      return true;
  }
  return false;
}

}  // namespace host::render
