#pragma once
// The adapter's colour text buffer, display page 0: 80 x 25 cells of a
// character byte and an attribute byte, row by row. What it holds is what the
// screen shows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace machine {

inline constexpr int text_columns = 80;
inline constexpr int text_rows = 25;
inline constexpr std::size_t screen_image_bytes = 2 * text_columns * text_rows;

// A place on the text screen, counted from 1: row 1 at the top, column 1 at the left.
struct Position {
  int row = 1;
  int column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// Attribute byte: foreground in bits 0-3, background in bits 4-6, blink in bit 7.
// Blinking is always enabled, so bit 7 never means a bright background.
struct Attribute {
  static constexpr std::uint8_t make(int foreground, int background, bool blink) {
    return static_cast<std::uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4) |
                                     (blink ? 0x80 : 0));
  }
  static constexpr int foreground(std::uint8_t a) { return a & 0x0F; }
  static constexpr int background(std::uint8_t a) { return (a >> 4) & 0x07; }
  static constexpr bool blink(std::uint8_t a) { return (a & 0x80) != 0; }
};

class TextBuffer {
 public:
  // Power-on content: blanks in light grey on black.
  TextBuffer() { fill(' ', 0x07); }

  std::uint8_t character(Position p) const { return bytes_[offset(p)]; }
  std::uint8_t attribute(Position p) const { return bytes_[offset(p) + 1]; }

  void set_cell(Position p, std::uint8_t character, std::uint8_t attribute) {
    bytes_[offset(p)] = character;
    bytes_[offset(p) + 1] = attribute;
    ++version_;
  }
  // The cell keeps its attribute.
  void set_character(Position p, std::uint8_t character) {
    bytes_[offset(p)] = character;
    ++version_;
  }

  void fill(std::uint8_t character, std::uint8_t attribute);
  // Every row moves up one; row 1 is lost and row 25 becomes blanks in `fill_attribute`.
  void scroll_up(std::uint8_t fill_attribute);
  // Replaces the buffer from its first byte with up to 4000 bytes of `image`.
  void copy_from(std::span<const std::uint8_t> image);

  std::span<const std::uint8_t, screen_image_bytes> bytes() const { return bytes_; }
  // Rises with every change, so a host can tell cheaply whether to redraw.
  std::uint64_t version() const { return version_; }

 private:
  static constexpr std::size_t offset(Position p) {
    return 2 * (static_cast<std::size_t>(p.row - 1) * text_columns +
                static_cast<std::size_t>(p.column - 1));
  }

  std::array<std::uint8_t, screen_image_bytes> bytes_{};
  std::uint64_t version_ = 0;
};

}  // namespace machine
