/*
 * Compares a recorded 80 by 25 text screen with a list of cell runs. expect_page walks the runs
 * and hands each row to expect_cells, which tests the colours first and then the content by its
 * kind. A grid of covered cells rejects overlapping runs and afterwards picks out the cells that
 * must be blank on black. Text is handled as UTF-8 with one glyph to a column, so widths are
 * counted in glyphs and not in bytes. page_screen supplies a screen to compare by playing a key
 * script from the program's start.
 */
#include "page_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace layout {

Cells text(std::string text) {
  return {Cells::Kind::text, std::move(text), {}};
}
Cells body() {
  return {Cells::Kind::body, {}, {}};
}
Cells made_of(std::vector<std::string> glyphs) {
  return {Cells::Kind::made_of, {}, std::move(glyphs)};
}
Cells matching(std::string pattern) {
  return {Cells::Kind::matching, std::move(pattern), {}};
}

// The text is 21 glyphs long and so fills columns 1 to 21 exactly, with no padding.
PageRun prompt(int row, int text_colour, int background) {
  return {row, row, 1, 21, text_colour, background, text("= ENTER TO CONTINUE =")};
}

std::string between_blanks(std::string_view inner) {
  std::string out = " ";
  out += inner;
  out += ' ';
  return out;
}

namespace {

// The run's cells one UTF-8 glyph each.
std::vector<std::string> glyphs_of(const support::Screen& screen, int row, int first, int last) {
  std::vector<std::string> out;
  for (int column = first; column <= last; ++column)
    out.push_back(screen.text_at(row, column, column));
  return out;
}

// A byte of the form 10xxxxxx belongs to the glyph before it, so the three bytes of "░" become one
// entry. The input must begin on a glyph boundary, because a continuation byte needs an entry to
// join.
std::vector<std::string> glyphs_of(std::string_view utf8) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
      out.back() += utf8[i];
    else
      out.emplace_back(1, utf8[i]);
  }
  return out;
}

// Matches the whole run, not a part of it: when the pattern is used up, no glyph may be left over.
bool matches(std::span<const std::string> glyphs, std::span<const std::string> pattern) {
  if (pattern.empty())
    return glyphs.empty();
  const std::string& p = pattern.front();
  if (p == "*") {
    // A star may stand for no glyphs at all, so the search starts at a skip of 0 and ends with all
    // the remaining glyphs skipped.
    for (std::size_t skip = 0; skip <= glyphs.size(); ++skip) {
      if (matches(glyphs.subspan(skip), pattern.subspan(1)))
        return true;
    }
    return false;
  }
  if (glyphs.empty())
    return false;
  const std::string& g = glyphs.front();
  const bool one = p == "?" || (p == "#" && g.size() == 1 && g[0] >= '0' && g[0] <= '9') || p == g;
  return one && matches(glyphs.subspan(1), pattern.subspan(1));
}

void expect_cells(const support::Screen& screen, const PageRun& run, int row) {
  const int width = run.last_column - run.first_column + 1;
  const std::string where = "row " + std::to_string(row) + ", columns " +
                            std::to_string(run.first_column) + "-" +
                            std::to_string(run.last_column);
  const std::string shown = screen.text_at(row, run.first_column, run.last_column);
  const auto glyphs = glyphs_of(screen, row, run.first_column, run.last_column);

  for (int column = run.first_column; column <= run.last_column; ++column) {
    const int attribute = screen.attribute(row, column);
    // The whole byte is compared: 14 on 1 is 0x1E, and the same colours with the top bit set,
    // 0x9E, would fail.
    if (attribute != (run.background << 4 | run.text_colour)) {
      ADD_FAILURE() << where << ": column " << column << " is " << (attribute & 0x0F) << " on "
                    << (attribute >> 4) << ", not " << run.text_colour << " on " << run.background;
      // One colour failure a row is enough. Only this loop ends, so the row's content is still
      // checked below.
      break;
    }
  }

  // front and back need at least one glyph, so a run's first column must not lie after its last.
  const bool blank_ends = glyphs.front() == " " && glyphs.back() == " ";
  const bool has_words =
      std::any_of(glyphs.begin(), glyphs.end(), [](const std::string& g) { return g != " "; });
  switch (run.cells.kind) {
    case Cells::Kind::text: {
      std::string want = run.cells.text;
      // Pad with blanks to the run's width, counting glyphs rather than bytes.
      const int columns = static_cast<int>(glyphs_of(want).size());
      // An empty text therefore asks for a row of blanks. A text wider than the run is not cut and
      // fails the comparison; the max keeps the negative difference from becoming a huge unsigned
      // count.
      want.append(static_cast<std::size_t>(std::max(0, width - columns)), ' ');
      EXPECT_EQ(shown, want) << where;
      break;
    }
    case Cells::Kind::made_of:
      for (const std::string& g : glyphs) {
        const auto& allowed = run.cells.glyphs;
        EXPECT_TRUE(g == " " || std::find(allowed.begin(), allowed.end(), g) != allowed.end())
            << where << ": \"" << g << "\" in \"" << shown << "\"";
      }
      // A made_of run must also meet the body rule: blank ends with something between them.
      [[fallthrough]];
    case Cells::Kind::body:
      EXPECT_TRUE(blank_ends && has_words) << where << ": \"" << shown << "\"";
      break;
    case Cells::Kind::matching:
      EXPECT_TRUE(matches(glyphs, glyphs_of(run.cells.text)))
          << where << ": \"" << shown << "\" does not match " << run.cells.text;
      break;
  }
}

}  // namespace

void expect_page(const support::Screen& screen, std::span<const PageRun> runs) {
  ASSERT_EQ(screen.mode, "text");
  // Rows and columns count from 1, so index 0 stays unused. Runs must keep to rows up to 25 and
  // columns up to 80, since the indexing below has no bounds check.
  std::array<std::array<bool, 81>, 26> covered{};
  for (const PageRun& run : runs) {
    for (int row = run.first_row; row <= run.last_row; ++row) {
      expect_cells(screen, run, row);
      for (int column = run.first_column; column <= run.last_column; ++column) {
        EXPECT_FALSE(covered[row][column]) << "two runs cover row " << row << ", column " << column;
        covered[row][column] = true;
      }
    }
  }
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (covered[row][column])
        continue;
      const bool blank = screen.character(row, column) == ' ';
      // The mask takes the three background bits only; the text colour of a blank cell is free.
      const bool on_black = (screen.attribute(row, column) & 0x70) == 0;
      EXPECT_TRUE(blank && on_black)
          << "row " << row << ", column " << column << " is not blank on black: \""
          << screen.text_at(row, column, column) << "\", attribute "
          << int{screen.attribute(row, column)};
    }
  }
}

// The doubled backslash puts the two characters \r into the script, not a carriage return. Seven
// keys answer waits 0 to 6, which is why the page's first wait has index 7.
std::string keys_to_page(char digit) {
  return std::string("\\r\\r\\r\\r") + digit + "\\r\\r";
}

// Four more Enters let the run go on past the page's first wait. With digit 8 and wait 2 the
// screen is the one at index 9; at() throws if the run never got that far.
support::Screen page_screen(char digit, std::size_t wait) {
  const auto run = support::run_headless(keys_to_page(digit) + "\\r\\r\\r\\r");
  return run.key_waits().at(first_page_wait + wait);
}

}  // namespace layout
