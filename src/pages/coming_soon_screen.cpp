/*
 * Supplies the text and colours of one panel as a table and leaves the rest of the page to
 * panel_page.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::ContentRun;
using console::width;
using console::operator""_cp;

// Each text is 49 columns wide, padding blanks included, so the coloured backgrounds end on the
// same column. The heading has background 4 and the lines below the rule background 5; the rule
// names none and takes ContentRun's default.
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
  console::panel_page(con, rows);
}

}  // namespace pages
