#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::ContentRun;
using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 9;

constexpr ContentRun rows[] = {
    {width<49>(" : COMING SOON ONLINE BLACKMARROWDELVE BBS.... : "_cp), 10, 4},
    {width<49>(" =============================================== "_cp), 7},
    {width<49>(" Later this year the board adds a whole section  "_cp), 10, 5},
    {width<49>(" of programming material and source code, and    "_cp), 10, 5},
    {width<49>(" no programmer will want to miss it! Already     "_cp), 10, 5},
    {width<49>(" online: the official Quorvel Software           "_cp), 10, 5},
    {width<49>(" Productions files collection, with classic      "_cp), 10, 5},
    {width<49>(" utility and game software straight from the     "_cp), 10, 5},
    {width<49>(" makers of this very program. Grab it today!     "_cp), 10, 5},
    {width<49>(" More surprises are on the way, so stay tuned!!  "_cp), 10, 5},
};

}  // namespace

void show_coming_soon_screen(console::Console& con) {
  con.clear_screen();
  con.set_text_colour(frame_colour);
  console::shadowed_panel(con, frame_colour, rows);
  console::continue_prompt(con, console::PromptPlacement::below_a_blank_row);
  console::await_continue(con);
  console::end_of_page(con);
}

}  // namespace pages
