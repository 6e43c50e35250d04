#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::ContentRun;
using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 9;
constexpr std::int16_t box_colour = 14;
constexpr std::string_view box_side = width<1>("│"_cp);

// The panel stands four blanks in from the left edge.
constexpr std::string_view solid_row =
    width<74>("    ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp);
constexpr std::string_view left_border = width<11>("    ▓▓▓▓▓▓▓"_cp);
constexpr std::string_view first_right_border = width<7>("▓▓▓▓▓▓▓\n"_cp);
// Columns 68 and 69 are the inner box's shadow, from the row below its top.
constexpr std::string_view shadowed_right_border = width<7>("░░▓▓▓▓▓\n"_cp);

constexpr ContentRun box_rows[] = {
    {width<54>(" Blackmarrowdelve BBS Information & Access Software!! "_cp), 10, 1},
    {width<54>(" ==================================================== "_cp), 8},
    {width<54>(" Written By Arlo Venn Of Quorvel Software Productions "_cp), 15},
    {width<54>(" Version 1.0, Released 06/14/95, Made With QForge C++ "_cp), 13},
    {width<54>(" Call Our BBS For The Latest Version Of This Software "_cp), 13},
    {width<54>(" ==================================================== "_cp), 8},
    {width<54>(" (C)1995 Quorvel Software - Free To Copy And Share!!! "_cp), 14, 4},
};

}  // namespace

void show_banner_screen(console::Console& con) {
  con.clear_screen();
  con.set_text_colour(frame_colour);
  con.output_text("\n");
  console::plain_run(con, solid_row, frame_colour);
  console::plain_run(con, solid_row, frame_colour);

  console::plain_run(con, left_border, frame_colour);
  console::plain_run(con, width<56>("┌──────────────────────────────────────────────────────┐"_cp),
                     box_colour);
  console::plain_run(con, first_right_border, frame_colour);

  for (const ContentRun& row : box_rows) {
    console::plain_run(con, left_border, frame_colour);
    console::plain_run(con, box_side, box_colour);
    console::content_run(con, row);
    console::plain_run(con, box_side, box_colour);
    console::plain_run(con, shadowed_right_border, frame_colour);
  }

  console::plain_run(con, left_border, frame_colour);
  console::plain_run(con, width<56>("└──────────────────────────────────────────────────────┘"_cp),
                     box_colour);
  console::plain_run(con, shadowed_right_border, frame_colour);

  // The shadow's foot runs from column 14 to column 69.
  console::plain_run(
      con,
      width<74>("    ▓▓▓▓▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓▓▓▓▓\n"_cp),
      frame_colour);
  // Two line feeds: the text position ends on row 16.
  console::plain_run(
      con,
      width<74>(
          "    ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n\n"_cp),
      frame_colour);

  console::await_continue(con);
}

}  // namespace pages
