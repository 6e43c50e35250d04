#pragma once
// Frames to terminal bytes. The renderer remembers what the terminal shows
// and writes only what changed: each changed stretch of a row from an
// absolute cursor move, colours only where they change, the whole frame
// inside synchronized output (mode 2026) so it appears at once.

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
  // suspension): the next frame clears it and draws everything.
  void invalidate() { valid_ = false; }

  // The row of the cursor as the terminal shows it, to leave the terminal
  // below it: the page's cursor, else the page's last row or the request's row.
  int cursor_row() const;

 private:
  struct Pen {
    std::optional<TermColour> foreground, background;
  };
  void render_row(const Frame& frame, int row, std::string& out);
  void write_cell(const Cell& cell, std::string& out);

  ColourMode mode_;
  bool valid_ = false;
  bool showing_request_ = false;
  TerminalSize request_size_{};
  Frame shown_{};
  Pen pen_{};
  bool cursor_visible_ = true;
};

// Terminal bytes for handing the terminal back: synchronized output off,
// colours reset, the cursor shown on the first column of the row below `row`.
// No row: the cursor stays where it is.
std::string leave_sequence(std::optional<int> row);

// UTF-8 of one code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace host::terminal
