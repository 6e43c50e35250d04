#pragma once
// The console services the program calls: the text screen, key reads,
// standard output and exit. Every rule the pages rely on (where text lands,
// eager wrap, what a scroll fills, the two cursor positions, clamping) is
// decided here.

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/machine.hpp"

namespace console {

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
  explicit Console(machine::Machine& machine);

  void clear_screen();
  // Each setter returns the value it replaced.
  std::int16_t set_text_colour(std::int16_t colour);
  std::int32_t set_background_colour(std::int32_t colour);
  machine::Position set_text_position(std::int16_t row, std::int16_t column);
  // Writes up to the first zero byte, if any. Only line feed and carriage
  // return are acted upon; every other byte is a glyph.
  void output_text(std::string_view text);

  std::uint8_t read_key_without_echo();
  std::uint8_t read_key_with_echo();

  // Returns the number of characters of `text` written.
  int write_to_standard_output(std::string_view text);

  // Replaces the text buffer from its first byte; position, colours and
  // cursor stay as they are.
  void copy_screen_image(std::span<const std::uint8_t> image);

  [[noreturn]] void exit_with_status(std::int16_t status);

  machine::Machine& machine() { return m_; }

 private:
  void derive_attribute();
  void store_glyph(std::uint8_t character);
  void new_line();
  void console_output(std::uint8_t byte);
  std::uint8_t read_key(bool echo);

  machine::Machine& m_;
};

}  // namespace console
