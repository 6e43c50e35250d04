#include <string_view>

#include "app/program.hpp"
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace app {

namespace {

using console::Console;
using console::ContentRun;
using console::highlighted_run;
using console::plain_run;
using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 9;

// Frame pieces, all in the frame colour on black.
constexpr std::string_view full_frame_row =
    width<63>("│▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓│\n"_cp);
constexpr std::string_view left_border = width<5>("│▓▓▓│"_cp);
constexpr std::string_view heading_right_border = width<5>("│▓▓▓│\n"_cp);

// The items' panel opens with a second full row and closes with the bottom row.
constexpr std::string_view items_above[] = {full_frame_row};
constexpr std::string_view items_below[] = {
    width<63>("│▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓▓▓│\n"_cp),
    // The blank in column 43 is where the chosen digit is echoed.
    width<63>("│▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓ ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓│\n\n"_cp)};
constexpr console::PanelFrame items_frame = {
    .colour = frame_colour,
    .above = items_above,
    .left = left_border,
    .first_right = width<6>("│▓▓▓▓│\n"_cp),
    // The 0xB0 in column 59 is the right edge of the items' shadow.
    .shadowed_right = width<6>("│░▓▓▓│\n"_cp),
    .below = items_below,
};

// The board's name in large letters, "Blackmarr" over "owdelve". The second
// block keeps blank cells at row 6, columns 35-36 (in the d) and row 7,
// columns 25-26 (in the o) and 50-51 (in the v), where the dot pairs land.
constexpr std::string_view letters_first[3] = {
    width<41>(" ╓──┐ ╥  ╓──┐ ╓── ╥ ┌┘ ╓─┬─┐ ╓──┐ ╓─┐ ╓─┐"_cp),
    width<41>(" ╟──┤ ║  ╟──┤ ║   ╟─┴┐ ║ │ │ ╟──┤ ╟┬┘ ╟┬┘"_cp),
    width<41>(" ╙──┘ ╙─ ╨  ┴ ╙── ╨  ┴ ╨ ┴ ┴ ╨  ┴ ╨ ┴ ╨ ┴"_cp),
};
constexpr std::string_view letters_second[3] = {
    width<36>(" ╓──┐ ╥ ┬ ┬    ┬ ╓──┐ ╥  ╥   ┬ ╓──┐ "_cp),
    width<36>(" ║  │ ║ │ │ ╓──┤ ╟──┘ ║  ║   │ ╟──┘ "_cp),
    width<36>(" ╙──┘ ╙─┴─┘ ╙──┘ ╙──  ╙─  ╙─┘  ╙──  "_cp),
};

// Odd items yellow on red, even items light green on blue, then the maker's line.
constexpr ContentRun items[11] = {
    {width<52>(" 1. How To Become A Member At Blackmarrowdelve BBS! "_cp), 14, 4},
    {width<52>(" 2. Explore The Caves Through Our Kewl Screen Saver "_cp), 10, 1},
    {width<52>(" 3. What Type Of Posting Areas & Topics Do We Have? "_cp), 14, 4},
    {width<52>(" 4. A Little Info About Our Files & What To Expect! "_cp), 10, 1},
    {width<52>(" 5. Info About Our Online Chat Rooms And SysOp Page "_cp), 14, 4},
    {width<52>(" 6. About What Type Of Doors/Chains You'll Find.... "_cp), 10, 1},
    {width<52>(" 7. What's Coming Soon Online To Our BBS, Look Here "_cp), 14, 4},
    {width<52>(" 8. About Quorvel Software Production Systems...... "_cp), 10, 1},
    {width<52>(" 9. Exit/Quit This Program Back To DOS              "_cp), 14, 4},
    {width<52>(" ================================================== "_cp), 8},
    {width<52>(" Another Fine Production From Quorvel Software 1995 "_cp), 14, 1},
};

void heading_row(Console& con, std::string_view run) {
  plain_run(con, left_border, frame_colour);
  highlighted_run(con, run, 15, 1);
  plain_run(con, heading_right_border, frame_colour);
}

void draw_page(Console& con) {
  con.clear_screen();
  plain_run(con, full_frame_row, frame_colour);
  heading_row(con, width<53>(" Blackmarrowdelve BBS, Your SysOp Online Is: Vexor.. "_cp));

  constexpr std::string_view equals = width<12>(" ========== "_cp);
  const std::pair<std::string_view, std::int16_t> beside_first[3] = {
      {equals, 13}, {width<12>(" B  B  S  ! "_cp), 19}, {equals, 13}};
  for (int i = 0; i < 3; ++i) {
    plain_run(con, left_border, frame_colour);
    plain_run(con, letters_first[i], 12);
    plain_run(con, beside_first[i].first, beside_first[i].second);
    plain_run(con, heading_right_border, frame_colour);
  }

  const std::pair<std::string_view, std::int16_t> beside_second[3] = {
      {width<17>(" A BBS That Will "_cp), 9},
      {width<17>(" Blow You Away!! "_cp), 9},
      {width<17>(" =============== "_cp), 2}};
  for (int i = 0; i < 3; ++i) {
    plain_run(con, left_border, frame_colour);
    plain_run(con, beside_second[i].first, beside_second[i].second);
    plain_run(con, letters_second[i], 8);
    plain_run(con, heading_right_border, frame_colour);
  }

  heading_row(con, width<53>(" We're Open 24 Hours Daily And Are Running TRIbbs v5 "_cp));
  console::shadowed_panel(con, items_frame, items);
}

// Small marks set into blank gaps of the second block of letters.
void draw_dot_pairs(Console& con) {
  struct Dots {
    std::int16_t row, column, text_colour;
  };
  constexpr Dots dots[3] = {{7, 50, 12}, {7, 25, 22}, {6, 35, 9}};
  for (const Dots& d : dots) {
    con.set_text_position(d.row, d.column);
    con.set_text_colour(d.text_colour);
    con.output_text("..\n"_cp);
  }
}

}  // namespace

std::int16_t show_main_menu(Console& con) {
  pages::show_banner_screen(con);
  draw_page(con);
  draw_dot_pairs(con);

  std::int16_t value = 0;
  do {
    con.set_text_colour(2);
    con.set_text_position(23, 24);
    // Leaves the cursor on the bottom row's blank, where the key is echoed in
    // the colours that cell already has.
    con.output_text(width<19>("  Menu Selection-> "_cp));
    value = static_cast<std::int16_t>(con.read_key_with_echo() - '0');
    con.write_to_standard_output("\n");
  } while (value < 1 || value > 9);

  pages::show_credits_screen(con);
  return value;
}

}  // namespace app
