#include "host/terminal/frame.hpp"

#include <algorithm>

#include "machine/cp437.hpp"

namespace host::terminal {

namespace {

using machine::Attribute;
using TextColours = std::array<TermColour, 16>;

// The sixteen text colours as `profile` writes them; code page 437 writes
// their numbers.
TextColours text_colours(OutputProfile profile) {
  TextColours colours{};
  for (int i = 0; i < 16; ++i) {
    colours[static_cast<std::size_t>(i)] = profile.encoding == Encoding::cp437
                                               ? static_cast<TermColour>(i)
                                               : text_term_colour(i, profile.colours);
  }
  return colours;
}

// A text cell of `code` in `attribute`. Code page 437 keeps the byte and
// leaves the blink to the terminal; UTF-8 shows a blinking foreground in the
// phase `blink_shown` or in its background colour.
Cell text_cell(std::uint8_t code, std::uint8_t attribute, const TextColours& colours, bool cp437,
               bool blink_shown) {
  Cell c;
  c.glyph = machine::glyph_of(code);
  c.background = colours[static_cast<std::size_t>(Attribute::background(attribute))];
  c.foreground = colours[static_cast<std::size_t>(Attribute::foreground(attribute))];
  if (cp437) {
    c.code = code;
    c.blink = Attribute::blink(attribute);
  } else if (Attribute::blink(attribute) && !blink_shown) {
    c.foreground = c.background;
  }
  return c;
}

constexpr char32_t fullwidth_of(std::uint8_t ascii) {
  return U'\uFF01' + (ascii - 0x21);
}

void compose_vga(const render::ScreenView& view, OutputProfile profile, Frame& f) {
  const machine::Palette& palette = *view.palette;
  const bool cp437 = profile.encoding == Encoding::cp437;
  const bool settable = cp437 && profile.settable_palette;
  const auto colour = [&](std::uint8_t entry) -> TermColour {
    const Rgb8 rgb = render::to_8bit(palette[entry]);
    if (!cp437)
      return to_term_colour(rgb, profile.colours);
    return settable && entry < 16 ? TermColour{entry} : nearest_16(rgb);
  };
  // A settable palette's entry 0 is the terminal's black, whatever it shows;
  // else code page 437 has only the eight dark backgrounds.
  const TermColour background =
      cp437 && !settable ? nearest_8(render::to_8bit(palette[0])) : colour(0);
  if (settable) {
    f.palette.emplace();
    for (std::size_t i = 0; i < 16; ++i)
      (*f.palette)[i] = render::to_8bit(palette[i]);
  }
  for (int row = 1; row <= machine::vga_text_rows; ++row) {
    for (int column = 1; column <= machine::vga_text_columns; ++column) {
      const machine::Vga::TextCell& t = view.character_cell(row, column);
      Cell& left = f.at(row, 2 * column - 1);
      Cell& right = f.at(row, 2 * column);
      left = right = Cell{U' ', colour(t.colour), background, 1};
      if (cp437) {
        left.code = t.character;
        left.glyph = machine::glyph_of(t.character);
      } else if (t.character >= 0x21 && t.character <= 0x7E) {
        left.glyph = fullwidth_of(t.character);
        left.width = 2;
        right.width = 0;
      } else {
        // Code page 437's others have no fullwidth form: the glyph, then a blank.
        left.glyph = machine::glyph_of(t.character);
      }
    }
  }
  f.cursor.reset();
}

}  // namespace

Frame compose(const render::ScreenView& view, OutputProfile profile, bool blink_shown) {
  Frame f;
  const bool cp437 = profile.encoding == Encoding::cp437;
  const TextColours colours = text_colours(profile);
  const auto text_row = [&](int row) {
    for (int column = 1; column <= page_columns; ++column) {
      const machine::Position p{row, column};
      f.at(row, column) =
          text_cell(view.character(p), view.attribute(p), colours, cp437, blink_shown);
    }
  };
  if (view.mode == machine::VideoMode::vga) {
    compose_vga(view, profile, f);
    if (view.bottom_line_over)
      text_row(page_rows);
    return f;
  }
  for (int row = 1; row <= page_rows; ++row)
    text_row(row);
  // The console clamps the cursor onto the screen; this keeps a stray one there too.
  f.cursor = machine::Position{std::clamp(view.cursor.row, 1, page_rows),
                               std::clamp(view.cursor.column, 1, page_columns)};
  if (cp437 && profile.settable_palette)
    f.palette = text_palette();
  return f;
}

std::array<Rgb8, 16> text_palette() {
  std::array<Rgb8, 16> colours{};
  for (std::size_t i = 0; i < 16; ++i)
    colours[i] = render::to_8bit(machine::text_colours[i]);
  return colours;
}

}  // namespace host::terminal
