#pragma once
// The console services the program calls: the text screen, key reads,
// standard output and exit, and for the cave demo the switch into mode 19 and
// back, port access and the millisecond clock. Every rule the pages rely on
// (where text lands, eager wrap, what a scroll fills, the two cursor
// positions, clamping, what a mode switch resets) is decided here.

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/machine.hpp"

namespace console {

// The timer's input clock, for a program that sets timer channel 2 through
// the ports to a frequency of its own.
inline constexpr std::uint32_t timer_input_hz = machine::timer_input_hz;

// The ports `port_read` and `port_write` reach: the palette, timer channel 2
// and the speaker.
namespace ports = machine::ports;

// Thrown by exit with status and by a key read that ends the program (the
// break key, a closed window, an exhausted key script). The runner catches it,
// hands the host back its terminal or window and ends the process.
struct ProgramEnded {
  machine::ProgramEnd end;
};

class Console {
 public:
  // Start-up: adopts the active mode and whatever the screen shows, without
  // clearing; text colour 7, background 0, position where the cursor stands.
  // The active mode is the one that set video mode -1 returns to.
  explicit Console(machine::Machine& machine);

  // In mode 19 every pixel becomes index 0, whatever the colours.
  void clear_screen();
  // Each setter returns the value it replaced. In mode 19 a text colour is a
  // palette index 0 to 255 (anything else is 255) and is itself the attribute.
  std::int16_t set_text_colour(std::int16_t colour);
  std::int32_t set_background_colour(std::int32_t colour);
  machine::Position set_text_position(std::int16_t row, std::int16_t column);
  // Writes up to the first zero byte, if any. Only line feed and carriage
  // return are acted upon; every other byte is a glyph. In mode 19 the glyphs
  // are drawn on the 40 x 25 grid of 8 x 8 cells in the text colour's index.
  void output_text(std::string_view text);

  std::uint8_t read_key_without_echo();
  std::uint8_t read_key_with_echo();

  // Returns the number of characters of `text` written.
  int write_to_standard_output(std::string_view text);

  // Replaces the text buffer from its first byte; position, colours and
  // cursor stay as they are.
  void copy_screen_image(std::span<const std::uint8_t> image);

  [[noreturn]] void exit_with_status(std::int16_t status);

  // 19: into 320 x 200 with 256 colours; -1: back to the start-up mode.
  // Returns the text rows of the mode now set (25), or 0 when the switch
  // failed, in which case nothing has changed. Every switch resets the text
  // colour (15 in mode 19, 7 in the text mode), the background (0), the
  // position (row 1, column 1) and the window (the whole screen).
  std::int16_t set_video_mode(std::int16_t mode);

  std::uint8_t port_read(std::uint16_t port);
  // Writes the low byte of `value`.
  void port_write(std::uint16_t port, std::uint16_t value);

  // Milliseconds since start-up, in the time of day's steps of 50 or 60 ms.
  // A host can end the program at a clock read as at a key read, so a busy
  // wait cannot outlive a closed window.
  std::int32_t millisecond_clock();

  machine::Machine& machine() { return m_; }

 private:
  void derive_attribute();
  void store_glyph(std::uint8_t character);
  void new_line();
  void console_output(std::uint8_t byte);
  std::uint8_t read_key(bool echo);
  bool in_mode_19() const { return m_.mode == machine::VideoMode::vga; }
  void reset_for_mode();

  machine::Machine& m_;
  machine::VideoMode startup_mode_;
};

}  // namespace console
