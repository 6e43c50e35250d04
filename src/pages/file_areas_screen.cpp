/*
 * Lists the file areas as a striped table between a header and a closing row, all 69 columns wide.
 * The text rows sit in one array, and their background comes from a flag flipped after each row,
 * not from the table. The prompt, the key wait and the page end follow in that order, so the list
 * stays up until the user answers.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 9;
constexpr std::int16_t band_colour = 14;

// Rows 2 to 14, each one run with its line feed, on alternating backgrounds
// from magenta: the bands end exactly at column 69. The column separator
// stands in column 39, and the rule's 0xB0 falls right below it.
constexpr std::string_view bands[] = {
    width<69>(" MAIN: FREE files to all              ┼ There are many more areas    \n"_cp),
    width<69>(" QUORVEL: Quorvel Software FREE Files ┼ online than we can show you, \n"_cp),
    width<69>(" UNSORTED: All kinds of software      ┼ with new ones added monthly, \n"_cp),
    width<69>(" UTILS: DOS & Windows utils           ┼ always something new to get! \n"_cp),
    width<69>(" GAMES: All kinds of Games            ┼ ============================ \n"_cp),
    width<69>(" VIRTUAL: Virtual Reality Stuff       ┼ Blackmarrowdelve: THE place  \n"_cp),
    width<69>(" DEMOS: All kinds of demos            ┼ to be for files, fun and     \n"_cp),
    width<69>(" SAVERS: screen savers                ┼ friends. Call us tonight and \n"_cp),
    width<69>(" (MORE)                               ┼ see for yourself why callers \n"_cp),
    width<69>(" CODE: Source code [C, ASM]           ┼ keep coming back for more!!  \n"_cp),
    width<69>(" ┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼░┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼ \n"_cp),
    width<69>(" Call our BBS for the most current file areas as they grow monthly!! \n"_cp),
    width<69>(" We offer MANY more file areas then whats listed here so call today! \n"_cp),
};

}  // namespace

void show_file_areas_screen(console::Console& con) {
  con.clear_screen();
  con.set_text_colour(frame_colour);
  // The header is three runs on one row, 19 + 29 + 21 = 69 columns, as wide as the bands. Only the
  // last run has the line feed.
  console::plain_run(con, width<19>("▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓"_cp), frame_colour);
  console::highlighted_run(con, width<29>(" Blackmarrowdelve File Areas "_cp), 14, 4);
  console::plain_run(con, width<21>("▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp), frame_colour);
  // Row 2 gets background 5, row 3 gets 1, and so on, so the even rows are magenta and the
  // thirteenth band, on row 14, is magenta again. A band inserted in the middle swaps the
  // backgrounds of those below it.
  bool magenta = true;
  for (const std::string_view band : bands) {
    console::highlighted_run(con, band, band_colour, magenta ? 5 : 1);
    magenta = !magenta;
  }
  console::plain_run(
      con, width<69>("▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp),
      frame_colour);
  console::continue_prompt(con, console::PromptPlacement::below_a_blank_row);
  console::await_continue(con);
  console::end_of_page(con);
}

}  // namespace pages
