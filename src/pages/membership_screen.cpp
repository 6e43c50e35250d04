/*
 * Fills one panel with two blocks of text, how to join and how to give, and leaves the rest of the
 * page to panel_page.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::ContentRun;
using console::width;
using console::operator""_cp;

// Seven rows in colour 13, a rule in colour 8 and eight rows in colour 10 make 16. No row names a
// background, so they take ContentRun's default, and the text colour alone sets the two parts
// apart. New lines must be padded to 49 columns like the rest.
constexpr ContentRun rows[] = {
    {width<49>(" Becoming a member of Blackmarrowdelve is        "_cp), 13},
    {width<49>(" simple, and it is FREE! Just call the board,    "_cp), 13},
    {width<49>(" log on and leave the SysOp a note in mail.      "_cp), 13},
    {width<49>(" Dial (304) 555-0147, online 24 hours a day!     "_cp), 13},
    {width<49>(" Your account is set up within 24 hours, most    "_cp), 13},
    {width<49>(" times a lot sooner, and then the whole board    "_cp), 13},
    {width<49>(" is yours to explore. See you online!            "_cp), 13},
    {width<49>(" =============================================== "_cp), 8},
    {width<49>(" The board is free, but donations are always     "_cp), 10},
    {width<49>(" welcome and help keep our phone lines humming.  "_cp), 10},
    {width<49>(" If you'd like to send something, e-mail the     "_cp), 10},
    {width<49>(" SysOp and ask for our mailing address. Got a    "_cp), 10},
    {width<49>(" question about anything at all? Just ask the    "_cp), 10},
    {width<49>(" SysOp, Vexor, in mail or in chat, and you will  "_cp), 10},
    {width<49>(" get an answer fast. Thanks in advance for your  "_cp), 10},
    {width<49>(" support, and for calling Blackmarrowdelve!      "_cp), 10},
};

}  // namespace

void show_membership_screen(console::Console& con) {
  console::panel_page(con, rows);
}

}  // namespace pages
