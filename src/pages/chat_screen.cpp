/*
 * Shows one boxed notice as plain strings in a single colour, then prompts, waits and ends the
 * page.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 9;

// Serves as both the top and the bottom row. Its 75 columns match the text rows, where an escaped
// quote mark counts as one column though it takes two characters in the source.
constexpr std::string_view edge =
    width<75>("░─────────────────────────────────────────────────────────────────────────░\n"_cp);

// The whole box is one colour on black, a row a text.
constexpr std::string_view rows[] = {
    edge,
    width<75>("│ Blackmarrowdelve has a multi-user chat room where callers meet and talk │\n"_cp),
    width<75>("│ live, and a SysOp page for whenever you need the SysOp right away. To   │\n"_cp),
    width<75>("│ chat with the SysOp, select the \"Chat With SysOp\" function from the     │\n"_cp),
    width<75>("│ board's menu. For anything less urgent, send the SysOp some e-mail:     │\n"_cp),
    width<75>("│ Vexor replies within 12 to 24 hours, and most of the time much sooner!  │\n"_cp),
    edge,
};

}  // namespace

void show_chat_screen(console::Console& con) {
  con.clear_screen();
  // output_text is given no colour, so this call is what colours the whole box and must come
  // before the loop.
  con.set_text_colour(frame_colour);
  for (const std::string_view row : rows)
    con.output_text(row);
  console::continue_prompt(con, console::PromptPlacement::directly_below);
  console::await_continue(con);
  console::end_of_page(con);
}

}  // namespace pages
