/*
 * Gives panel_page the table for one short panel: a heading, a rule and four lines of text.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::ContentRun;
using console::width;
using console::operator""_cp;

// The texts are padded to 49 columns so that the background of the last four rows ends evenly on
// the right.
constexpr ContentRun rows[] = {
    {width<49>(" : DOORS, CONTESTS AND OTHER FEATURES ONLINE!! : "_cp), 10, 4},
    {width<49>(" =============================================== "_cp), 7},
    {width<49>(" Our door area is packed with online games like  "_cp), 10, 5},
    {width<49>(" Trade Wars 2002 and plenty more to play daily.  "_cp), 10, 5},
    {width<49>(" The door area grows later this year, so be      "_cp), 10, 5},
    {width<49>(" sure to check back every now and then!          "_cp), 10, 5},
};

}  // namespace

void show_doors_screen(console::Console& con) {
  console::panel_page(con, rows);
}

}  // namespace pages
