#pragma once
// A terminal emulator (libvterm) that reads back what the terminal host
// wrote, so that tests look at what a terminal shows, not at its bytes.

#include <vterm.h>

#include <string>
#include <string_view>

#include "machine/cp437.hpp"
#include "machine/text_buffer.hpp"
#include "terminal_pty_run.hpp"

namespace vterm_screen {

class Vterm {
 public:
  Vterm(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Vterm*>(self)->cursor_visible_ = value->boolean != 0;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Vterm() { vterm_free(vt_); }
  Vterm(const Vterm&) = delete;
  Vterm& operator=(const Vterm&) = delete;

  // Takes what `output` holds beyond what it has taken already, one frame
  // at a time, and shows the terminal to `look` after each; a frame cut off
  // by a read waits for its rest.
  template <class Look>
  void take(const std::string& output, Look look) {
    for (;;) {
      const std::size_t end = output.find(pty_run::frame_end, taken_);
      if (end == std::string::npos)
        return;
      const std::size_t next = end + pty_run::frame_end.size();
      vterm_input_write(vt_, output.data() + taken_, next - taken_);
      vterm_screen_flush_damage(screen_);
      taken_ = next;
      look();
    }
  }
  void take(const std::string& output) {
    take(output, [] {});
  }
  void resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  // Takes nothing before `offset` (a frame boundary): the terminal starts
  // blank there, as a terminal would that knew nothing before.
  void start_at(std::size_t offset) { taken_ = offset; }
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
  machine::Position cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
  }
  bool cursor_visible() const { return cursor_visible_; }

  // A row as UTF-8, one character a cell: a wide glyph once, an empty cell
  // as a blank.
  std::string row_text(int row) const {
    std::string out;
    int rows = 0, columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    for (int column = 1; column <= columns; ++column) {
      const VTermScreenCell c = cell(row, column);
      machine::append_utf8(out, c.chars[0] == 0 ? U' ' : c.chars[0]);
      if (c.width == 2)
        ++column;
    }
    return out;
  }
  // Whether any row shows `text`.
  bool shows(std::string_view text) const {
    int rows = 0, columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    for (int row = 1; row <= rows; ++row) {
      if (row_text(row).find(text) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  std::size_t taken_ = 0;
};

// Mode 19 as the terminal shows it: 40 cells of two columns a row, each a
// fullwidth form or two blanks, all on one background (palette entry 0).
// Counts the fullwidth glyphs; -1 when the terminal does not show mode 19.
inline int mode_19_glyphs(const Vterm& t) {
  if (t.cursor_visible())
    return -1;
  const VTermColor background = t.cell(1, 1).bg;
  int glyphs = 0;
  for (int row = 1; row <= machine::text_rows; ++row) {
    for (int column = 1; column <= machine::text_columns; column += 2) {
      const VTermScreenCell left = t.cell(row, column);
      const VTermScreenCell right = t.cell(row, column + 1);
      if (!vterm_color_is_equal(&left.bg, &background))
        return -1;
      if (left.width == 2) {
        if (left.chars[0] < U'\uFF01' || left.chars[0] > U'\uFF5E')
          return -1;
        ++glyphs;
      } else if ((left.chars[0] != 0 && left.chars[0] != U' ') ||
                 (right.chars[0] != 0 && right.chars[0] != U' ') ||
                 !vterm_color_is_equal(&right.bg, &background)) {
        return -1;
      }
    }
  }
  return glyphs;
}

}  // namespace vterm_screen
