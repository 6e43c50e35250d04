#pragma once
// Frames to terminal bytes. The renderer remembers what the terminal shows
// and writes only what changed: each changed stretch of a row from an
// absolute cursor move, colours only where they change, the whole frame
// inside synchronized output (mode 2026) so it appears at once. In the code
// page 437 profile the bytes are the screen's own and the escapes only those
// of ANSI.SYS (no synchronized output; of the private modes only the
// cursor's), and the last cell of the page is never written, since BBS
// terminals and art viewers wrap eagerly and would scroll the page.

#include <array>
#include <optional>
#include <string>

#include "host/terminal/colours.hpp"
#include "host/terminal/frame.hpp"

namespace host::terminal {

struct TerminalSize {
  int columns = page_columns;
  int rows = page_rows;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Renderer {
 public:
  explicit Renderer(ColourMode mode) : profile_(OutputProfile::utf8(mode)) {}
  explicit Renderer(OutputProfile profile) : profile_(profile) {}

  // The bytes that bring the terminal from what it shows to `frame`; empty
  // when nothing would change. A terminal smaller than the page gets a
  // one-line request to enlarge it instead, and the page once it is large enough.
  std::string render(const Frame& frame, TerminalSize size);
  // The terminal's content is unknown (at start, after a resize or a
  // suspension): the next frame clears it and draws everything, the request
  // to enlarge included. The cursor counts as shown, as the terminal was
  // handed back with it.
  void invalidate() {
    valid_ = false;
    showing_request_ = false;
    cursor_visible_ = true;
  }

  // `frame` whole on a cleared screen, with no cursor handling and the
  // colours reset at the end: what an ANSI art file holds. The renderer
  // then counts `frame` as shown.
  std::string page(const Frame& frame);

  // The cursor as the terminal shows it, for handing the terminal back:
  // the page's, else past the end of the request's last row, or in mode 19
  // the start of the page's last row, where the demo writes no caption (the
  // row below would scroll the picture up in a terminal of 25 rows).
  machine::Position leave_cursor() const;
  // Whether the terminal shows the request to enlarge it instead of the page.
  bool showing_request() const { return showing_request_; }
  // A terminal whose palette was set: the bytes that give its sixteen the
  // adapter's text colours again, as the terminal is handed back.
  std::string restore_palette();

 private:
  struct Pen {
    std::optional<TermColour> foreground, background;
    // In 16 colours a bright foreground is SGR 90-97, which the Linux
    // console takes as bold and keeps for every colour after it until SGR
    // 22: the pen knows whether that bold may be on.
    bool intense = false;
    // Code page 437: SGR 5 is on, which only SGR 0 turns off.
    bool blink = false;
  };
  void render_row(const Frame& frame, int row, std::string& out);
  // The changed cells of a row left to right, each stretch from an absolute
  // move; or colour by colour, each colour's cells from one move with short
  // forward steps over the others' (cheaper where colours alternate).
  void write_in_order(const Frame& frame, int row,
                      const std::array<bool, page_columns + 1>& changed, Pen& pen,
                      std::string& out) const;
  void write_by_colour(const Frame& frame, int row,
                       const std::array<bool, page_columns + 1>& changed, Pen& pen,
                       std::string& out) const;
  void write_cell(const Cell& cell, Pen& pen, std::string& out) const;
  void write_cell_cp437(const Cell& cell, Pen& pen, std::string& out) const;
  // One OSC 4 for the terminal's colours that differ from `wanted`.
  void write_palette(const std::array<Rgb8, 16>& wanted, std::string& out);
  bool cp437() const { return profile_.encoding == Encoding::cp437; }
  // What the pen is after SGR 0: unknown in UTF-8 (the terminal's own
  // colours), light grey on black in code page 437.
  Pen cleared_pen() const { return cp437() ? Pen{7, 0, false, false} : Pen{}; }

  OutputProfile profile_;
  bool valid_ = false;
  bool showing_request_ = false;
  TerminalSize request_size_{};
  int request_rows_ = 1;
  Frame shown_{};
  // What the terminal's sixteen colours show: its own (the adapter's, as a
  // BBS terminal has them) until the renderer sets them.
  std::array<Rgb8, 16> palette_ = text_palette();
  Pen pen_{};
  bool cursor_visible_ = true;
};

// Terminal bytes for handing the terminal back: synchronized output off,
// colours reset, the cursor shown where the shell's prompt is to come: at
// `cursor` when it stands at the start of a row (row 17 after the credits
// page), else at the start of the row below, so that the prompt never lands
// in the middle of the page. No cursor: it stays where it is.
std::string leave_sequence(std::optional<machine::Position> cursor);
// The same in `profile` (code page 437: without synchronized output).
std::string leave_sequence(std::optional<machine::Position> cursor, OutputProfile profile);

// The byte a code page 437 terminal is sent for a cell's code: the code
// itself, but a blank for 0 and for the controls a terminal or an art viewer
// acts on instead of drawing (bell, backspace, tab, line feed, carriage
// return, end of file, escape).
std::uint8_t cp437_byte(std::uint8_t code);

}  // namespace host::terminal
