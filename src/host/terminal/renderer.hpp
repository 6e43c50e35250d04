#pragma once
// Frames to terminal bytes. The renderer remembers what the terminal shows
// and writes only what changed: each changed stretch of a row from an
// absolute cursor move, colours only where they change, the whole frame
// inside synchronized output (mode 2026) so it appears at once.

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
  explicit Renderer(ColourMode mode) : mode_(mode) {}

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

  // The cursor as the terminal shows it, for handing the terminal back:
  // the page's, else past the end of the request's last row, or in mode 19
  // the start of the page's last row, where the demo writes no caption (the
  // row below would scroll the picture up in a terminal of 25 rows).
  machine::Position leave_cursor() const;
  // Whether the terminal shows the request to enlarge it instead of the page.
  bool showing_request() const { return showing_request_; }

 private:
  struct Pen {
    std::optional<TermColour> foreground, background;
    // In 16 colours a bright foreground is SGR 90-97, which the Linux
    // console takes as bold and keeps for every colour after it until SGR
    // 22: the pen knows whether that bold may be on.
    bool intense = false;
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

  ColourMode mode_;
  bool valid_ = false;
  bool showing_request_ = false;
  TerminalSize request_size_{};
  int request_rows_ = 1;
  Frame shown_{};
  Pen pen_{};
  bool cursor_visible_ = true;
};

// Terminal bytes for handing the terminal back: synchronized output off,
// colours reset, the cursor shown where the shell's prompt is to come: at
// `cursor` when it stands at the start of a row (row 17 after the credits
// page), else at the start of the row below, so that the prompt never lands
// in the middle of the page. No cursor: it stays where it is.
std::string leave_sequence(std::optional<machine::Position> cursor);

// UTF-8 of one code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace host::terminal
