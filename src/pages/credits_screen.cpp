/*
 * Draws a double-line box of credits and notes on a checkered ground, 16 rows of 78 columns, and
 * waits for the user. Rows 2 to 15 are each built from a left segment, 70 columns of box and a
 * right segment that ends the line. The segments choose their pattern from the row number they are
 * given, so the rows must be drawn from top to bottom with numbers that match their place on
 * screen. Nothing here clears the box after the wait, so it is still up when the routine returns.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::Console;
using console::plain_run;
using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 4;
constexpr std::int16_t box_colour = 14;

// The red checker: a cell holds 0xB2 where its row and column add up to an
// odd number and 0xB1 where they add up to an even one.
constexpr std::string_view top_row = width<78>(
    "│▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒│\n"_cp);
// This is row 16, so column 2 adds up to 18 and the checker starts with 0xB1; in the top row 1 + 2
// = 3 starts it with 0xB2. If the box grew by one row, this one would need the top row's pattern.
constexpr std::string_view bottom_row = width<78>(
    "│▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓▒▓│\n"_cp);

void left_segment(Console& con, int row) {
  plain_run(con, row % 2 == 0 ? width<4>("│▒▓▒"_cp) : width<4>("│▓▒▓"_cp), frame_colour);
}

// The checker here begins at column 75, an odd one, so it opens with the opposite shade to the
// left segment, which begins at column 2: in row 2 the sum is 77, which gives 0xB2. The line feed
// is in this text, so it must come last in the row.
void right_segment(Console& con, int row) {
  plain_run(con, row % 2 == 0 ? width<4>("▓▒▓│\n"_cp) : width<4>("▒▓▒│\n"_cp), frame_colour);
}

constexpr std::string_view first_paragraph[] = {
    width<68>(" Thanks for trying out the Blackmarrowdelve BBS Info program! This  "_cp),
    width<68>(" is just a taste: a much better release is coming this summer, with "_cp),
    width<68>(" lots more to see and do. Call the board and tell us how you like   "_cp),
    width<68>(" it, we love hearing from you. Our callers are the best around!!    "_cp),
};

constexpr std::string_view second_paragraph[] = {
    width<68>(" New users get access to most areas of the board on the very first  "_cp),
    width<68>(" call, with no voice validation needed! Accounts are usually        "_cp),
    width<68>(" upgraded within 24 hours of your first call. Every upload is       "_cp),
    width<68>(" checked, so all our files are 100% virus free. Download away!      "_cp),
};

// One row inside the double-line box, rows 6 to 14.
void paragraph_row(Console& con, int row, std::string_view text, std::int16_t text_colour) {
  constexpr std::string_view side = width<1>("║"_cp);
  left_segment(con, row);
  plain_run(con, side, box_colour);
  plain_run(con, text, text_colour);
  plain_run(con, side, box_colour);
  right_segment(con, row);
}

}  // namespace

void show_credits_screen(Console& con) {
  con.clear_screen();
  con.set_text_colour(frame_colour);
  plain_run(con, top_row, frame_colour);

  left_segment(con, 2);
  plain_run(con,
            width<70>("╔════════════════════════════════════════════════════════════════════╗"_cp),
            box_colour);
  right_segment(con, 2);

  left_segment(con, 3);
  plain_run(con, width<3>("║ >"_cp), box_colour);
  plain_run(con, width<64>(" Blackmarrowdelve BBS Info v1.0 By Quorvel Software Productions "_cp),
            2);
  plain_run(con, width<3>("< ║"_cp), box_colour);
  right_segment(con, 3);

  left_segment(con, 4);
  plain_run(con, width<3>("║ >"_cp), box_colour);
  plain_run(con, width<64>(" Programmed And Designed By Arlo Venn For Blackmarrowdelve BBS  "_cp),
            10);
  plain_run(con, width<3>("< ║"_cp), box_colour);
  right_segment(con, 4);

  left_segment(con, 5);
  plain_run(con, width<2>("╠═"_cp), box_colour);
  console::highlighted_run(
      con, width<66>(" Quorvel Software Productions  *  P.O. Box 771  *  Ashgrove Falls "_cp), 14,
      4);
  plain_run(con, width<2>("═╣"_cp), box_colour);
  right_segment(con, 5);

  // The count runs from 6 to 9 here, and the literal 10, 11 and 15 below carry it on. A line added
  // to either paragraph moves the rows after it, so those numbers must move too, or the checker
  // breaks.
  int row = 6;
  for (const std::string_view text : first_paragraph)
    paragraph_row(con, row++, text, 13);

  left_segment(con, 10);
  plain_run(con,
            width<70>("║                                                                    ║"_cp),
            box_colour);
  right_segment(con, 10);

  row = 11;
  for (const std::string_view text : second_paragraph)
    paragraph_row(con, row++, text, 9);

  left_segment(con, 15);
  plain_run(con,
            width<70>("╚═> Freeware! Copy It, Share It, Upload It To Every Board You Call <═╝"_cp),
            box_colour);
  right_segment(con, 15);

  plain_run(con, bottom_row, frame_colour);
  console::await_continue(con);
}

}  // namespace pages
