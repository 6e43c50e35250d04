#pragma once
// Checks a recorded screen against a page's layout, given as runs of cells:
// rows, columns, colours and what the cells hold. Every cell that no run
// covers must be blank on black.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/headless_run.hpp"

namespace layout {

// What the cells of a run hold.
struct Cells {
  enum class Kind {
    text,      // exactly this text, then blanks to the run's width
    body,      // our own wording: a blank at each end, something in between
    made_of,   // a body run built from these glyphs and blanks only
    matching,  // the whole run matches this pattern: * any glyphs, ? one glyph, # a digit
  };
  Kind kind = Kind::body;
  std::string text;
  std::vector<std::string> glyphs;
};

Cells text(std::string text);
Cells body();
Cells made_of(std::vector<std::string> glyphs);
Cells matching(std::string pattern);

using support::repeat;
// `inner` with one blank of margin at each end.
std::string between_blanks(std::string_view inner);

struct PageRun {
  int first_row, last_row;
  int first_column, last_column;
  int text_colour, background;
  Cells cells;
};

// The continue prompt in its row, from column 1.
PageRun prompt(int row, int text_colour, int background);

// Every run as given and everything else blank on black.
void expect_page(const support::Screen& screen, std::span<const PageRun> runs);

// The key script from the start to the first wait of the page of `digit`:
// title (two keys), banner (two), the digit at the menu, credits (two).
std::string keys_to_page(char digit);
// Where that first wait stands among a run's key waits (counted from 0).
inline constexpr std::size_t first_page_wait = 7;

// The screen at the page's `wait`-th key wait (from 0).
support::Screen page_screen(char digit, std::size_t wait = 0);

}  // namespace layout
