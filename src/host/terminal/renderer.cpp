/*
 * Turns a frame of cells into the escape sequences and characters that bring a terminal from the
 * last frame to this one. `render` compares the new frame with `shown_` row by row; each row is
 * encoded in two ways, and the shorter bytes are kept. Cells pass through a pen that mirrors the
 * terminal's current colours, so a colour is sent when it differs from the pen. The remembered
 * frame, pen, palette and cursor state advance as the bytes are built, not when they are sent, so
 * a caller must deliver each returned string, in order. A terminal smaller than the page gets a
 * worded request instead.
 */
#include "host/terminal/renderer.hpp"

#include <array>
#include <vector>

#include "machine/cp437.hpp"

namespace host::terminal {

namespace {

constexpr std::string_view sync_begin = "\x1b[?2026h";
constexpr std::string_view sync_end = "\x1b[?2026l";
constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";
// SGR 0 comes before the erase because many terminals fill erased cells with the current
// background colour. The cursor ends at row 1, column 1, so text may follow without a move.
constexpr std::string_view reset_and_clear = "\x1b[0m\x1b[H\x1b[2J";

// Unchanged cells between two changed stretches are written again rather
// than jumped over when they are this few: a cursor move costs about as much.
constexpr int rewrite_gap = 4;

// Rows and columns count from 1, as the terminal counts them: row 3, column 10 gives ESC [ 3 ; 10
// H.
void move_to(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// A blank shows only its background, so its foreground never needs writing.
bool looks_same(const Cell& a, const Cell& b) {
  return a.glyph == b.glyph && a.width == b.width && a.background == b.background &&
         (a.glyph == U' ' || (a.foreground == b.foreground && a.blink == b.blink));
}

// The request to enlarge the terminal, as the rows it takes: the first of
// its wordings whose words, wrapped to the terminal's width, fit its height;
// a word is never broken. In a terminal too small for any, the shortest is
// cut to fit.
std::vector<std::string> enlarge_request(TerminalSize size) {
  // The long forms hold spaces but count as a single word below, so a size is not split across
  // rows. The closing parenthesis belongs to the current size for the same reason.
  const std::string needed = std::to_string(page_columns) + " x " + std::to_string(page_rows);
  const std::string is = std::to_string(size.columns) + " x " + std::to_string(size.rows) + ")";
  const std::string needed_short = std::to_string(page_columns) + "x" + std::to_string(page_rows);
  const std::string is_short = std::to_string(size.columns) + "x" + std::to_string(size.rows) + ")";
  const std::vector<std::vector<std::string>> wordings = {
      {"Please", "enlarge", "the", "terminal", "to", needed, "(it", "is", is},
      {"Enlarge", "to", needed, "(is", is},
      {needed_short, "(is", is_short},
  };
  const auto width = static_cast<std::size_t>(size.columns);
  const auto height = static_cast<std::size_t>(size.rows);
  for (const std::vector<std::string>& words : wordings) {
    // Starts with one empty row so that `back()` is valid for the first word, which is then placed
    // without a leading space.
    std::vector<std::string> lines{""};
    bool fits = true;
    for (const std::string& word : words) {
      // One word wider than the terminal rules the wording out. The wrapping still runs to its
      // end, but its rows are then discarded.
      fits = fits && word.size() <= width;
      if (lines.back().empty()) {
        lines.back() = word;
      } else if (lines.back().size() + 1 + word.size() <= width) {
        lines.back() += ' ' + word;
      } else {
        lines.push_back(word);
      }
    }
    if (fits && lines.size() <= height)
      return lines;
  }
  std::string shortest = needed_short + " (is " + is_short;
  std::vector<std::string> lines;
  // Cuts at the width without regard to words. With a width of 0 `at` does not advance, and the
  // height bound is what ends the loop.
  for (std::size_t at = 0; at < shortest.size() && lines.size() < height; at += width)
    lines.push_back(shortest.substr(at, width));
  return lines;
}

// The SGR colour numbers in the adapter's order (its 1, blue, is SGR's 4).
constexpr std::array<int, 8> sgr_colour = {0, 4, 2, 6, 1, 5, 3, 7};

// The last cell of the page, which an eager wrap would scroll.
constexpr bool last_cell(int row, int column) {
  return row == page_rows && column == page_columns;
}

}  // namespace

std::uint8_t cp437_byte(std::uint8_t code) {
  switch (code) {
    case 0x00:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case 0x1A:
    case 0x1B:
      return ' ';
    default:
      return code;
  }
}

std::string Renderer::render(const Frame& frame, TerminalSize size) {
  if (size.columns < page_columns || size.rows < page_rows) {
    // The request is sent again only when the size changes or `invalidate` has cleared the flag;
    // otherwise each frame would clear and redraw it.
    if (showing_request_ && size == request_size_)
      return {};
    showing_request_ = true;
    request_size_ = size;
    // The request has overwritten the page, so the first frame after the terminal has grown must
    // clear and draw everything.
    valid_ = false;
    cursor_visible_ = false;
    pen_ = cleared_pen();
    std::string out{cp437() ? "" : sync_begin};
    out += reset_and_clear;
    out += hide_cursor;
    const std::vector<std::string> request = enlarge_request(size);
    for (std::size_t i = 0; i < request.size(); ++i) {
      if (i > 0)
        move_to(out, static_cast<int>(i) + 1, 1);
      out += request[i];
    }
    // Kept for `leave_cursor`, which has to place the shell's prompt below the request.
    request_rows_ = static_cast<int>(request.size());
    out += cp437() ? "" : sync_end;
    return out;
  }
  showing_request_ = false;

  // Collected apart from `out`, because whether the cursor must be hidden first depends on whether
  // anything is written here. A palette change alone counts as well.
  std::string cells;
  if (frame.palette)
    write_palette(*frame.palette, cells);
  if (!valid_) {
    cells += reset_and_clear;
    pen_ = cleared_pen();
  }
  for (int row = 1; row <= page_rows; ++row)
    render_row(frame, row, cells);

  std::string out;
  const bool cells_written = !cells.empty();
  if (cells_written && cursor_visible_) {
    out += hide_cursor;
    cursor_visible_ = false;
  }
  out += cells;
  if (frame.cursor) {
    // Writing cells leaves the terminal's cursor after the last of them, so it is put back even
    // when the frame's own position is unchanged.
    if (cells_written || !valid_ || shown_.cursor != frame.cursor)
      move_to(out, frame.cursor->row, frame.cursor->column);
    if (!cursor_visible_)
      out += show_cursor;
    cursor_visible_ = true;
  } else if (cursor_visible_) {
    out += hide_cursor;
    cursor_visible_ = false;
  }
  shown_ = frame;
  valid_ = true;
  // An unchanged frame returns nothing at all, not an empty pair of synchronization marks.
  if (out.empty() || cp437())
    return out;
  return std::string{sync_begin} + out + std::string{sync_end};
}

std::string Renderer::page(const Frame& frame) {
  std::string out{reset_and_clear};
  // Makes `render_row` treat the old content as unknown, so unchanged cells are written too.
  valid_ = false;
  pen_ = cleared_pen();
  for (int row = 1; row <= page_rows; ++row)
    render_row(frame, row, out);
  out += "\x1b[0m";
  pen_ = cleared_pen();
  shown_ = frame;
  valid_ = true;
  return out;
}

// Marks the cells that differ, encodes them both ways and appends the shorter result. `changed`
// holds column c at index c - 1, whereas `group` in `write_by_colour` uses index c.
void Renderer::render_row(const Frame& frame, int row, std::string& out) {
  std::array<bool, page_columns + 1> changed{};
  for (int c = 1; c <= page_columns; ++c)
    changed[static_cast<std::size_t>(c - 1)] =
        !(cp437() && last_cell(row, c)) &&
        (!valid_ || !looks_same(frame.at(row, c), shown_.at(row, c)));
  // A two-column glyph is written whole, whichever of its columns changed,
  // in the new frame or in the one it replaces.
  for (int c = 1; c < page_columns; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    // Going left to right lets a mark spread: with an old wide glyph on columns 5 and 6 and a new
    // one on 6 and 7, a change at 5 marks 6, and the next step then marks 7.
    if ((frame.at(row, c).width == 2 || shown_.at(row, c).width == 2) &&
        (changed[i] || changed[i + 1])) {
      changed[i] = changed[i + 1] = true;
    }
  }

  // Both encodings start from the real pen but work on copies. Only the winner's copy may become
  // `pen_`, or the pen would describe colours the terminal never received.
  Pen in_order_pen = pen_, by_colour_pen = pen_;
  std::string in_order, by_colour;
  write_in_order(frame, row, changed, in_order_pen, in_order);
  write_by_colour(frame, row, changed, by_colour_pen, by_colour);
  if (by_colour.size() < in_order.size()) {
    out += by_colour;
    pen_ = by_colour_pen;
  } else {
    out += in_order;
    pen_ = in_order_pen;
  }
}

void Renderer::write_in_order(const Frame& frame, int row,
                              const std::array<bool, page_columns + 1>& changed, Pen& pen,
                              std::string& out) const {
  int c = 1;
  while (c <= page_columns) {
    if (!changed[static_cast<std::size_t>(c - 1)]) {
      ++c;
      continue;
    }
    // One stretch: changed cells, and short unchanged gaps between them.
    int end = c;
    // The distance is measured from the last changed cell, so a stretch can keep growing. With a
    // gap limit of 4, changes at columns 1 and 6 are joined across the four cells between them;
    // changes at 1 and 7 become two stretches.
    for (int next = c + 1; next <= page_columns && next - end <= rewrite_gap + 1; ++next) {
      if (changed[static_cast<std::size_t>(next - 1)])
        end = next;
    }
    move_to(out, row, c);
    for (int k = c; k <= end; ++k) {
      const Cell& cell = frame.at(row, k);
      // A cell of width 0 is the column already covered by the two-column glyph before it.
      if (cell.width != 0)
        write_cell(cell, pen, out);
    }
    c = end + 1;
  }
}

void Renderer::write_by_colour(const Frame& frame, int row,
                               const std::array<bool, page_columns + 1>& changed, Pen& pen,
                               std::string& out) const {
  // Each changed cell's colour group: the first cell of the group stands for
  // it. A blank shows only its background and joins the first group with it.
  std::array<int, page_columns + 1> group{};
  // First pass, glyphs only. A group is named by the column of its first glyph, so a leader has
  // `group[c] == c`, and 0 marks a cell that is not written on its own.
  for (int c = 1; c <= page_columns; ++c) {
    const Cell& cell = frame.at(row, c);
    group[static_cast<std::size_t>(c)] = 0;
    if (!changed[static_cast<std::size_t>(c - 1)] || cell.width == 0 || cell.glyph == U' ')
      continue;
    group[static_cast<std::size_t>(c)] = c;
    for (int first = 1; first < c; ++first) {
      const Cell& other = frame.at(row, first);
      if (group[static_cast<std::size_t>(first)] == first && other.glyph != U' ' &&
          other.foreground == cell.foreground && other.background == cell.background) {
        group[static_cast<std::size_t>(c)] = first;
        break;
      }
    }
  }
  // Blanks wait for a second pass because they may join a glyph to their right, whose group must
  // already be known. A blank at column 3 joins a glyph group led by column 5 if the backgrounds
  // match; without a match it leads a group itself, which later blanks can join.
  for (int c = 1; c <= page_columns; ++c) {
    const Cell& cell = frame.at(row, c);
    if (!changed[static_cast<std::size_t>(c - 1)] || cell.width == 0 || cell.glyph != U' ')
      continue;
    group[static_cast<std::size_t>(c)] = c;
    for (int first = 1; first <= page_columns; ++first) {
      if (group[static_cast<std::size_t>(first)] == first && first != c &&
          frame.at(row, first).background == cell.background &&
          (first < c || frame.at(row, first).glyph != U' ')) {
        group[static_cast<std::size_t>(c)] = first;
        break;
      }
    }
  }
  // A forward step of this many columns at most; farther is an absolute move.
  constexpr int longest_step = 2 * rewrite_gap;
  for (int first = 1; first <= page_columns; ++first) {
    if (group[static_cast<std::size_t>(first)] != first)
      continue;
    int at = 0;  // the terminal's cursor column after the last cell written
    // A group's blanks may stand before its first glyph.
    for (int c = 1; c <= page_columns; ++c) {
      if (group[static_cast<std::size_t>(c)] != first)
        continue;
      // After a narrow cell at column 3, `at` is 4: a next cell at 4 needs no move, one at 7 gets
      // ESC [ 3 C, and one at 13 is 9 columns away, over the limit of 8, and gets an absolute
      // move. An `at` of 0 means that the group has written nothing yet.
      const int step = c - at;
      if (at == 0 || step > longest_step) {
        move_to(out, row, c);
      } else if (step > 0) {
        out += "\x1b[";
        if (step > 1)
          out += std::to_string(step);
        out += 'C';
      }
      const Cell& cell = frame.at(row, c);
      write_cell(cell, pen, out);
      at = c + (cell.width == 2 ? 2 : 1);
    }
  }
}

void Renderer::write_cell(const Cell& cell, Pen& pen, std::string& out) const {
  if (cp437()) {
    write_cell_cp437(cell, pen, out);
    return;
  }
  const ColourMode mode = profile_.colours;
  // A pen colour that is not known is an empty optional and differs from every colour, so the
  // first cell after a reset sets its background, and its foreground too unless it is blank.
  const bool set_background = pen.background != cell.background;
  const bool set_foreground = cell.glyph != U' ' && pen.foreground != cell.foreground;
  if (set_background || set_foreground) {
    out += "\x1b[";
    // The 22 precedes the colour in the same sequence. `intense` changes only when a foreground is
    // written, so blanks and background changes leave it as the terminal has it.
    if (set_foreground && mode == ColourMode::basic_16) {
      const bool bright = (cell.foreground & 8) != 0;
      if (pen.intense && !bright)
        out += "22;";
      pen.intense = bright;
    }
    if (set_foreground)
      append_sgr_colour(out, cell.foreground, false, mode);
    if (set_foreground && set_background)
      out += ';';
    if (set_background)
      append_sgr_colour(out, cell.background, true, mode);
    out += 'm';
    if (set_foreground)
      pen.foreground = cell.foreground;
    if (set_background)
      pen.background = cell.background;
  }
  machine::append_utf8(out, cell.glyph);
}

// ANSI.SYS turns bright and blink off only with SGR 0, which resets
// everything: after it the pen is light grey on black.
void Renderer::write_cell_cp437(const Cell& cell, Pen& pen, std::string& out) const {
  const bool blank = cell.glyph == U' ';
  const bool bright = (cell.foreground & 8) != 0;
  std::string params;
  const auto add = [&params](int n) {
    if (!params.empty())
      params += ';';
    params += std::to_string(n);
  };
  // The 0 must come first among the parameters, since it cancels whatever precedes it. Resetting
  // the pen along with it makes the later comparisons restore what was lost: from bright 14 on 1
  // to 7 on 1 the result is 0;44. A blank does not force a reset for bright or blink, as neither
  // shows on it.
  if (!pen.foreground || !pen.background ||
      (!blank && ((pen.intense && !bright) || (pen.blink && !cell.blink)))) {
    add(0);
    pen = {7, 0, false, false};
  }
  if (!blank) {
    if (bright && !pen.intense)
      add(1);
    if (cell.blink && !pen.blink)
      add(5);
    // Only the low three bits are compared because brightness travels as SGR 1: going from 4 to 12
    // sends just that 1.
    if ((*pen.foreground & 7) != (cell.foreground & 7))
      add(30 + sgr_colour[cell.foreground & 7]);
    pen.intense = bright;
    pen.blink = cell.blink;
    pen.foreground = cell.foreground;
  }
  if (*pen.background != cell.background) {
    add(40 + sgr_colour[cell.background & 7]);
    pen.background = cell.background;
  }
  if (!params.empty()) {
    out += "\x1b[";
    out += params;
    out += 'm';
  }
  out += static_cast<char>(cp437_byte(cell.code));
}

// Differing colours share one sequence: the first opens it, later ones follow after a semicolon,
// and the terminator is sent only if it was opened. `palette_` is updated on the way, so asking
// for the same colours again gives no bytes.
void Renderer::write_palette(const std::array<Rgb8, 16>& wanted, std::string& out) {
  constexpr std::string_view hex = "0123456789abcdef";
  const auto add_hex = [&out, hex](std::uint8_t v) {
    out += hex[v >> 4];
    out += hex[v & 15];
  };
  bool any = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] == palette_[i])
      continue;
    out += any ? ";" : "\x1b]4;";
    any = true;
    out += std::to_string(i);
    out += ";rgb:";
    add_hex(wanted[i].r);
    out += '/';
    add_hex(wanted[i].g);
    out += '/';
    add_hex(wanted[i].b);
    palette_[i] = wanted[i];
  }
  if (any)
    out += "\x1b\\";
}

std::string Renderer::restore_palette() {
  std::string out;
  write_palette(text_palette(), out);
  return out;
}

machine::Position Renderer::leave_cursor() const {
  // Column 2 stands for any column past the first: `leave_sequence` then moves on to the row
  // below, keeping the prompt off the request.
  if (showing_request_)
    return {request_rows_, 2};
  // Only mode 19 shows no cursor.
  return shown_.cursor.value_or(machine::Position{page_rows, 1});
}

std::string leave_sequence(std::optional<machine::Position> cursor) {
  return leave_sequence(cursor, OutputProfile{});
}

std::string leave_sequence(std::optional<machine::Position> cursor, OutputProfile profile) {
  // Comes first so that a synchronized update still open cannot hold back what follows.
  std::string out{profile.encoding == Encoding::cp437 ? "" : sync_end};
  out += "\x1b[0m";
  out += show_cursor;
  if (cursor) {
    move_to(out, cursor->row, 1);
    // A line feed rather than a move to the next row: on the terminal's bottom row it scrolls and
    // makes room, where an absolute move would stay on that row.
    if (cursor->column > 1)
      out += "\r\n";
  }
  return out;
}

}  // namespace host::terminal
