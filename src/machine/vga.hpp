#pragma once
// The VGA side of the adapter: mode 19's framebuffer, the palette (DAC) with
// its port protocol, and the character writer that mode 19 text goes through.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace machine {

inline constexpr int vga_width = 320;
inline constexpr int vga_height = 200;
inline constexpr int vga_text_columns = 40;
inline constexpr int vga_text_rows = 25;

// Red, green and blue, 0 to 63 each.
using Rgb = std::array<std::uint8_t, 3>;
using Palette = std::array<Rgb, 256>;

// The sixteen text colours at the intensities the adapter shows them.
extern const std::array<Rgb, 16> text_colours;
// The 256 entries loaded on every switch to mode 19.
const Palette& default_palette();

// The 8 x 8 glyphs of the adapter's character font, code page 437 order,
// one byte a pixel row, the leftmost pixel in bit 7.
extern const std::array<std::array<std::uint8_t, 8>, 256> font_8x8;

class Vga {
 public:
  // What was last written into each 8 x 8 character cell of mode 19, for a
  // host that shows mode 19 as text (the terminal). Pixels stay the truth.
  struct TextCell {
    std::uint8_t character = ' ';
    std::uint8_t colour = 0;
  };

  Vga();

  // BIOS set-mode into mode 19: every pixel index 0, the default palette.
  void enter_mode_19();
  // Back to the text mode: palette entries 0 to 15 hold the text colours again.
  void leave_mode_19();

  // Every pixel index 0.
  void clear();
  // Draws `character` into the cell at row, column (from 1, 40 x 25 grid):
  // glyph pixels take `colour`, the cell's other pixels index 0.
  void draw_character(int row, int column, std::uint8_t character, std::uint8_t colour);
  // Moves the picture up one text row (8 pixel rows); the new bottom row is index 0.
  void scroll_text_up();

  // Port 0x3C8: selects the entry the next three data writes set.
  void write_dac_index(std::uint8_t index);
  // Port 0x3C9: red, green, then blue (low 6 bits each). After the blue the
  // entry takes the colour and the index moves on; the entry completed is
  // returned.
  std::optional<int> write_dac_data(std::uint8_t value);

  std::uint8_t pixel(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y * vga_width + x)];
  }
  const std::array<std::uint8_t, vga_width * vga_height>& pixels() const { return pixels_; }
  const Palette& palette() const { return palette_; }
  const TextCell& text_cell(int row, int column) const {
    return text_cells_[static_cast<std::size_t>((row - 1) * vga_text_columns + column - 1)];
  }
  const std::array<TextCell, vga_text_columns * vga_text_rows>& text_cells() const {
    return text_cells_;
  }

  // Rise with every change, so hosts and the trace can tell what to redraw.
  std::uint64_t pixels_version() const { return pixels_version_; }
  std::uint64_t palette_version() const { return palette_version_; }

 private:
  std::array<std::uint8_t, vga_width * vga_height> pixels_{};
  Palette palette_{};
  std::array<TextCell, vga_text_columns * vga_text_rows> text_cells_{};
  std::uint8_t dac_index_ = 0;
  int dac_component_ = 0;
  Rgb dac_pending_{};
  std::uint64_t pixels_version_ = 0;
  std::uint64_t palette_version_ = 0;
};

}  // namespace machine
