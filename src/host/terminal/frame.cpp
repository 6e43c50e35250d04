#include "host/terminal/frame.hpp"

#include <algorithm>

#include "machine/cp437.hpp"

namespace host::terminal {

namespace {

using machine::Attribute;

void compose_text(const machine::Machine& m, ColourMode mode, bool blink_shown, Frame& f) {
  std::array<TermColour, 16> colours{};
  for (int i = 0; i < 16; ++i)
    colours[static_cast<std::size_t>(i)] = text_term_colour(i, mode);
  for (int row = 1; row <= page_rows; ++row) {
    for (int column = 1; column <= page_columns; ++column) {
      const machine::Position p{row, column};
      const std::uint8_t a = m.text.attribute(p);
      Cell& c = f.at(row, column);
      c.glyph = machine::glyph_of(m.text.character(p));
      c.background = colours[static_cast<std::size_t>(Attribute::background(a))];
      c.foreground = Attribute::blink(a) && !blink_shown
                         ? c.background
                         : colours[static_cast<std::size_t>(Attribute::foreground(a))];
    }
  }
  // The console clamps the cursor onto the screen; this keeps a stray one there too.
  f.cursor = machine::Position{std::clamp(m.cursor.row, 1, page_rows),
                               std::clamp(m.cursor.column, 1, page_columns)};
}

constexpr char32_t fullwidth_of(std::uint8_t ascii) {
  return U'\uFF01' + (ascii - 0x21);
}

void compose_vga(const machine::Machine& m, ColourMode mode, Frame& f) {
  const machine::Palette& palette = m.vga.palette();
  const TermColour background = to_term_colour(render::to_8bit(palette[0]), mode);
  for (int row = 1; row <= machine::vga_text_rows; ++row) {
    for (int column = 1; column <= machine::vga_text_columns; ++column) {
      const machine::Vga::TextCell& t = m.vga.text_cell(row, column);
      const TermColour foreground = to_term_colour(render::to_8bit(palette[t.colour]), mode);
      Cell& left = f.at(row, 2 * column - 1);
      Cell& right = f.at(row, 2 * column);
      left = right = Cell{U' ', foreground, background, 1};
      if (t.character >= 0x21 && t.character <= 0x7E) {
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

void compose_text_cp437(const machine::Machine& m, Frame& f) {
  for (int row = 1; row <= page_rows; ++row) {
    for (int column = 1; column <= page_columns; ++column) {
      const machine::Position p{row, column};
      const std::uint8_t a = m.text.attribute(p);
      Cell& c = f.at(row, column);
      c.code = m.text.character(p);
      c.glyph = machine::glyph_of(c.code);
      c.foreground = static_cast<TermColour>(Attribute::foreground(a));
      c.background = static_cast<TermColour>(Attribute::background(a));
      c.blink = Attribute::blink(a);
    }
  }
  f.cursor = machine::Position{std::clamp(m.cursor.row, 1, page_rows),
                               std::clamp(m.cursor.column, 1, page_columns)};
}

void compose_vga_cp437(const machine::Machine& m, bool settable_palette, Frame& f) {
  const machine::Palette& palette = m.vga.palette();
  // A settable palette's entry 0 is the terminal's black, whatever it shows.
  const TermColour background = settable_palette ? 0 : nearest_8(render::to_8bit(palette[0]));
  if (settable_palette) {
    f.palette.emplace();
    for (std::size_t i = 0; i < 16; ++i)
      (*f.palette)[i] = render::to_8bit(palette[i]);
  }
  for (int row = 1; row <= machine::vga_text_rows; ++row) {
    for (int column = 1; column <= machine::vga_text_columns; ++column) {
      const machine::Vga::TextCell& t = m.vga.text_cell(row, column);
      const TermColour foreground = settable_palette && t.colour < 16
                                        ? TermColour{t.colour}
                                        : nearest_16(render::to_8bit(palette[t.colour]));
      Cell& left = f.at(row, 2 * column - 1);
      Cell& right = f.at(row, 2 * column);
      left = right = Cell{U' ', foreground, background, 1};
      left.code = t.character;
      left.glyph = machine::glyph_of(t.character);
    }
  }
  f.cursor.reset();
}

}  // namespace

Frame compose(const machine::Machine& m, OutputProfile profile, bool blink_shown) {
  if (profile.encoding == Encoding::utf8)
    return compose(m, profile.colours, blink_shown);
  Frame f;
  if (m.mode == machine::VideoMode::vga) {
    compose_vga_cp437(m, profile.settable_palette, f);
  } else {
    compose_text_cp437(m, f);
    if (profile.settable_palette)
      f.palette = text_palette();
  }
  return f;
}

Frame compose(const machine::Machine& m, ColourMode mode, bool blink_shown) {
  Frame f;
  if (m.mode == machine::VideoMode::vga) {
    compose_vga(m, mode, f);
  } else {
    compose_text(m, mode, blink_shown, f);
  }
  return f;
}

std::array<Rgb8, 16> text_palette() {
  std::array<Rgb8, 16> colours{};
  for (std::size_t i = 0; i < 16; ++i)
    colours[i] = render::to_8bit(machine::text_colours[i]);
  return colours;
}

bool has_blinking_cells(const machine::Machine& m) {
  if (m.mode != machine::VideoMode::text)
    return false;
  const auto bytes = m.text.bytes();
  for (std::size_t i = 1; i < bytes.size(); i += 2) {
    if (Attribute::blink(bytes[i]))
      return true;
  }
  return false;
}

}  // namespace host::terminal
