#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::ContentRun;
using console::width;
using console::operator""_cp;

constexpr std::int16_t box_colour = 14;
constexpr ContentRun box_side = {width<1>("│"_cp), box_colour};

// The panel stands four blanks in from the left edge, below a blank row.
constexpr std::string_view solid_row =
    width<74>("    ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp);
constexpr std::string_view above[] = {"\n", solid_row, solid_row};
constexpr std::string_view below[] = {
    // The shadow's foot runs from column 14 to column 69.
    width<74>("    ▓▓▓▓▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓▓▓▓▓\n"_cp),
    // Two line feeds: the text position ends on row 16.
    width<74>("    ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n\n"_cp)};
constexpr console::PanelFrame frame = {
    .colour = 9,
    .above = above,
    .left = width<11>("    ▓▓▓▓▓▓▓"_cp),
    .first_right = width<7>("▓▓▓▓▓▓▓\n"_cp),
    // Columns 68 and 69 are the inner box's shadow, from the row below its top.
    .shadowed_right = width<7>("░░▓▓▓▓▓\n"_cp),
    .below = below,
};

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
  console::ShadowedPanel panel(con, frame);
  panel.row(
      {{width<56>("┌──────────────────────────────────────────────────────┐"_cp), box_colour}});
  for (const ContentRun& row : box_rows)
    panel.row({box_side, row, box_side});
  panel.row(
      {{width<56>("└──────────────────────────────────────────────────────┘"_cp), box_colour}});
  panel.close();
  console::await_continue(con);
}

}  // namespace pages
