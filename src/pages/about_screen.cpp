/*
 * Draws a framed advertisement of two full-screen pages, one after the other. Each row is laid
 * down from left to right as a left edge, 68 columns of content and a right edge, whose line feed
 * starts the next row. The content sits in constant tables in screen order, and the show routine
 * walks them between two edge rows. Both pages close through the same prompt, key wait and page
 * end, and the second page counts on the first one's end for its empty screen.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::Console;
using console::ContentRun;
using console::plain_run;
using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 13;

// The width is in columns shown and leaves the line feed out: 2 for the left edge, 68 of content
// and 2 for the right edge make these 72. If one of them changes, the others must follow, or the
// right side no longer lines up.
constexpr std::string_view edge_row =
    width<72>("░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░\n"_cp);
constexpr std::string_view left_edge = width<2>("░░"_cp);
constexpr std::string_view right_edge = width<2>("░░\n"_cp);

// Both pages end their content with this row. The text is shared, but the colours come from each
// table: 14 on 4 on the first page, 10 on 4 on the second.
constexpr std::string_view contact_row =
    width<68>(" >> Quorvel Software Productions, P.O. Box 771, Ashgrove Falls   << "_cp);

// Rows 2 to 21 of the first page.
constexpr ContentRun page_one[] = {
    {width<68>(" >>>> WHO AND WHAT IS 'Quorvel Software Production Systems' ?: <<<< "_cp), 14, 1},
    {width<68>(" ================================================================== "_cp), 7},
    {width<68>(" Quorvel Software Productions is a small coding and design-layout   "_cp), 14, 5},
    {width<68>(" service. We design, test and debug software for many platforms,    "_cp), 14, 5},
    {width<68>(" from games to handicapping programs and everything in between.     "_cp), 14, 5},
    {width<68>(" Our small group of coders, testers, debuggers and music pros puts  "_cp), 14, 5},
    {width<68>(" real care and craft into every single program we turn out.         "_cp), 14, 5},
    {width<68>("                                                                    "_cp), 14, 5},
    {width<68>(" We also program for clients. Rates begin with a $50 consultation   "_cp), 14, 5},
    {width<68>(" fee for your first program and $25 for each one after that. Flat   "_cp), 14, 5},
    {width<68>(" fee minimum starting prices are $150 for a small DOS program and   "_cp), 14, 5},
    {width<68>(" $300 for a small Windows program. Source code costs extra, from    "_cp), 14, 5},
    {width<68>(" $75 and up, and is offered for C, Pascal, Assembler and BASIC.     "_cp), 14, 5},
    {width<68>(" Prices vary with the programming tools used and the system the     "_cp), 14, 5},
    {width<68>(" program must run on, so every job gets its own fair quote. If you  "_cp), 14, 5},
    {width<68>(" would like free information, or want to hire us for a project,     "_cp), 14, 5},
    {width<68>(" just write to us at the address below. We answer every letter we   "_cp), 14, 5},
    {width<68>(" get, and we're happy to talk over any idea, big or small. Thanks   "_cp), 14, 5},
    {width<68>(" for your interest in Quorvel Software Production Systems!          "_cp), 14, 5},
    {contact_row, 14, 4},
};

// Rows 2 to 10 of the second page: the maker's name in block letters on blue,
// with a shaded edge right and below, beside a red side column.
struct SideBySide {
  // The two halves must add up to the 68 columns of a full row: 38 here and 30 in `side`. The last
  // of the 38 holds the shade in the block's own colours, so the shadow belongs to this text and
  // not to the frame.
  ContentRun block;
  ContentRun side;
};
constexpr SideBySide page_two_top[] = {
    {{width<38>(" ▄▄▄▄ ▄  ▄ ▄▄▄▄ ▄▄▄▄ ▄  ▄ ▄▄▄▄ ▄     ░"_cp), 14, 1},
     {width<30>(" Custom-designed software for "_cp), 14, 4}},
    {{width<38>(" █  █ █  █ █  █ █  █ █  █ █    █     ░"_cp), 14, 1},
     {width<30>(" schools, businesses, clubs   "_cp), 14, 4}},
    {{width<38>(" █  █ █  █ █  █ █▄▄█ █  █ █▄▄  █     ░"_cp), 14, 1},
     {width<30>(" and more. Newsletters made   "_cp), 14, 4}},
    {{width<38>(" █  █ █  █ █  █ █ ▓  ▀▄▄▀ █▀▀  █     ░"_cp), 14, 1},
     {width<30>(" to order. A scanning service "_cp), 14, 4}},
    {{width<38>(" █ ▓█ █  █ █  █ █  █  ██  █    █     ░"_cp), 14, 1},
     {width<30>(" for any kind of picture you  "_cp), 14, 4}},
    {{width<38>(" ▀▀▀▀ ▀▀▀▀ ▀▀▀▀ ▀  ▀  ▀▀  ▀▀▀▀ ▀▀▀▀  ░"_cp), 14, 1},
     {width<30>(" have. Plus many, many more   "_cp), 14, 4}},
    {{width<38>(" ▓▓▓ SOFTWARE PRODUCTION SYSTEMS ▓▓▓ ░"_cp), 14, 1},
     {width<30>(" services not listed here,    "_cp), 14, 4}},
    {{width<38>("                                     ░"_cp), 14, 1},
     {width<30>(" every one custom-built to    "_cp), 14, 4}},
    {{width<38>("░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░"_cp), 14, 1},
     {width<30>(" fit your needs!              "_cp), 14, 4}},
};

// Rows 11 to 21 of the second page.
constexpr ContentRun page_two_bottom[] = {
    {width<68>(" Custom coding takes anywhere from 180 hours to many months,        "_cp), 10},
    {width<68>(" depending on how complex the program is. A typical package takes   "_cp), 10},
    {width<68>(" about 3 to 6 weeks (180 to 365 hours) from start to finish.        "_cp), 10},
    {width<68>(" Custom software comes without its source code; the source is       "_cp), 10},
    {width<68>(" available for an extra fee.                                        "_cp), 10},
    {width<68>("                                                                    "_cp), 10},
    {width<68>(" As an example, one of our own earlier products took over six       "_cp), 10},
    {width<68>(" months of coding, at 16 hours a day, 6 days a week! To order a     "_cp), 10},
    {width<68>(" custom program, or just to ask a question, write to us at the      "_cp), 10},
    {width<68>(" address below. We look forward to hearing from you!                "_cp), 10},
    {contact_row, 10, 4},
};

// The content run must carry no line feed, since the right edge still has to follow on the same
// row.
void framed_row(Console& con, const ContentRun& run) {
  plain_run(con, left_edge, frame_colour);
  console::content_run(con, run);
  plain_run(con, right_edge, frame_colour);
}

// Each page ends on its red prompt and its own two keys.
void prompt_and_clear(Console& con) {
  // The wait has to stand between the prompt and the page end: ending the page first would clear
  // the text before the user had read it.
  console::red_continue_prompt(con);
  console::await_continue(con);
  console::end_of_page(con);
}

}  // namespace

void show_about_screen(Console& con) {
  con.clear_screen();
  con.set_text_colour(frame_colour);
  plain_run(con, edge_row, frame_colour);
  // Twenty rows here with an edge row above and below make 22, which leaves three of the screen's
  // 25 rows for the prompt. A longer table eats into that space.
  for (const ContentRun& run : page_one)
    framed_row(con, run);
  plain_run(con, edge_row, frame_colour);
  prompt_and_clear(con);

  // The second page draws over the screen the first one's end left cleared.
  plain_run(con, edge_row, frame_colour);
  // These nine rows carry two differently coloured runs between the edges, which framed_row can't
  // draw with its single run. With the eleven rows of the second table they make 20 again, so both
  // pages are equally tall.
  for (const SideBySide& row : page_two_top) {
    plain_run(con, left_edge, frame_colour);
    console::content_run(con, row.block);
    console::content_run(con, row.side);
    plain_run(con, right_edge, frame_colour);
  }
  for (const ContentRun& run : page_two_bottom)
    framed_row(con, run);
  plain_run(con, edge_row, frame_colour);
  prompt_and_clear(con);
}

}  // namespace pages
