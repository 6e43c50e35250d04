#include "console/console.hpp"

#include <algorithm>
#include <string>

namespace console {

using machine::Attribute;
using machine::Position;

namespace {
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t bell = 7;
constexpr std::uint8_t backspace = 8;

std::string_view up_to_zero(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}
}  // namespace

Console::Console(machine::Machine& machine) : m_(machine), startup_mode_(machine.mode) {
  auto& s = m_.console;
  s.window_columns = machine::text_columns;
  s.window_rows = machine::text_rows;
  s.position = m_.cursor;
  s.text_colour = 7;
  s.background = 0;
  derive_attribute();
  // The millisecond clock counts from here.
  m_.clock.mark_start();
}

void Console::derive_attribute() {
  auto& s = m_.console;
  s.attribute = in_mode_19()
                    ? static_cast<std::uint8_t>(s.text_colour)
                    : Attribute::make(s.text_colour % 16, s.background, s.text_colour >= 16);
}

void Console::clear_screen() {
  if (in_mode_19()) {
    m_.vga.clear();
  } else {
    m_.text.fill(' ', m_.console.attribute);
  }
  m_.console.position = {1, 1};
  m_.cursor = m_.console.position;
}

std::int16_t Console::set_text_colour(std::int16_t colour) {
  const std::int16_t previous = m_.console.text_colour;
  if (in_mode_19()) {
    m_.console.text_colour = (colour >= 0 && colour <= 255) ? colour : std::int16_t{255};
  } else {
    m_.console.text_colour = (colour >= 0 && colour <= 31) ? colour : std::int16_t{15};
  }
  derive_attribute();
  return previous;
}

std::int32_t Console::set_background_colour(std::int32_t colour) {
  const std::int32_t previous = m_.console.background;
  m_.console.background = colour & 0x07;
  derive_attribute();
  return previous;
}

Position Console::set_text_position(std::int16_t row, std::int16_t column) {
  const Position previous = m_.console.position;
  m_.console.position = {std::clamp<int>(row, 1, m_.console.window_rows),
                         std::clamp<int>(column, 1, m_.console.window_columns)};
  m_.cursor = m_.console.position;
  return previous;
}

// The line-feed rule of the display operations: column 1 of the next row; on
// the bottom row the window scrolls first, its new row taking the current
// attribute (so a red background paints the new row red). In mode 19 the
// new row is index 0.
void Console::new_line() {
  auto& p = m_.console.position;
  if (p.row == m_.console.window_rows) {
    if (in_mode_19()) {
      m_.vga.scroll_text_up();
    } else {
      m_.text.scroll_up(m_.console.attribute);
    }
  } else {
    ++p.row;
  }
  p.column = 1;
}

// Wrap is eager: a glyph stored in the window's last column moves the position
// to the next row at once, even when it is the last glyph of the text. So a
// text filling column 80 (40 in mode 19) and then a line feed leaves an empty row.
void Console::store_glyph(std::uint8_t character) {
  auto& p = m_.console.position;
  if (in_mode_19()) {
    m_.vga.draw_character(p.row, p.column, character, m_.console.attribute);
  } else {
    m_.text.set_cell(p, character, m_.console.attribute);
  }
  if (++p.column > m_.console.window_columns)
    new_line();
}

void Console::output_text(std::string_view text) {
  m_.cursor = m_.console.position;
  for (const char c : up_to_zero(text)) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == line_feed) {
      new_line();
    } else if (byte == carriage_return) {
      m_.console.position.column = 1;
    } else {
      store_glyph(byte);
    }
  }
  m_.cursor = m_.console.position;
}

// The console output path, as the BIOS teletype writes at the hardware
// cursor: glyphs keep the cell's attribute, and the display operations' text
// position is never touched.
void Console::console_output(std::uint8_t byte) {
  auto& c = m_.cursor;
  const auto cursor_down = [&] {
    if (c.row == machine::text_rows) {
      m_.text.scroll_up(m_.text.attribute(c));
    } else {
      ++c.row;
    }
  };
  switch (byte) {
    case carriage_return:
      c.column = 1;
      break;
    case line_feed:
      cursor_down();
      break;
    case bell:
      m_.raise(machine::Bell{});
      break;
    case backspace:
      c.column = std::max(1, c.column - 1);
      break;
    default:
      m_.text.set_character(c, byte);
      if (++c.column > machine::text_columns) {
        c.column = 1;
        cursor_down();
      }
      break;
  }
}

std::uint8_t Console::read_key(bool echo) {
  const auto code = m_.read_code(echo);
  if (!code)
    throw ProgramEnded{*m_.end_request()};
  // The first code of a key without a character has no glyph to echo; its
  // scan code, read next, is echoed like any character.
  if (echo && *code != 0)
    console_output(*code);
  return *code;
}

std::uint8_t Console::read_key_without_echo() {
  return read_key(false);
}
std::uint8_t Console::read_key_with_echo() {
  return read_key(true);
}

int Console::write_to_standard_output(std::string_view text) {
  const std::string_view body = up_to_zero(text);
  std::string bytes;
  bytes.reserve(body.size() + 8);
  for (const char c : body) {
    if (c == '\n')
      bytes.push_back('\r');
    bytes.push_back(c);
  }
  if (m_.stdout_is_console) {
    for (const char c : bytes)
      console_output(static_cast<std::uint8_t>(c));
  } else {
    m_.write_standard_output(bytes);
  }
  return static_cast<int>(body.size());
}

void Console::copy_screen_image(std::span<const std::uint8_t> image) {
  m_.text.copy_from(image);
}

void Console::exit_with_status(std::int16_t status) {
  throw ProgramEnded{{machine::EndReason::exit, status & 0xFF}};
}

// What every mode switch leaves: the whole screen as the window, row 1,
// column 1, background 0, and white (mode 19) or light grey (text) text.
void Console::reset_for_mode() {
  auto& s = m_.console;
  if (in_mode_19()) {
    s.window_columns = machine::vga_text_columns;
    s.window_rows = machine::vga_text_rows;
    s.text_colour = 15;
  } else {
    s.window_columns = machine::text_columns;
    s.window_rows = machine::text_rows;
    s.text_colour = 7;
  }
  s.background = 0;
  s.position = {1, 1};
  m_.cursor = s.position;
  derive_attribute();
}

std::int16_t Console::set_video_mode(std::int16_t mode) {
  constexpr std::int16_t mode_19 = 19;
  constexpr std::int16_t startup_mode = -1;
  constexpr std::int16_t rows = 25;
  constexpr std::int16_t failed = 0;

  std::int16_t result = failed;
  if (mode == mode_19 || mode == startup_mode) {
    const machine::VideoMode target = mode == mode_19 ? machine::VideoMode::vga : startup_mode_;
    // Without mode 19 the set-mode service refuses and nothing changes. The
    // emulated BIOS carries out every switch it accepts, so the read-back
    // that a real one needs cannot fail here.
    if (m_.set_mode(target)) {
      reset_for_mode();
      result = rows;
    }
  }
  m_.raise(machine::VideoModeSet{mode, result});
  return result;
}

std::uint8_t Console::port_read(std::uint16_t port) {
  return m_.port_read(port);
}

void Console::port_write(std::uint16_t port, std::uint16_t value) {
  m_.port_write(port, static_cast<std::uint8_t>(value & 0xFF));
}

std::int32_t Console::millisecond_clock() {
  const std::int32_t now = m_.read_clock_ms();
  if (m_.end_request())
    throw ProgramEnded{*m_.end_request()};
  return now;
}

}  // namespace console
