/*
 * Draws a short notice about the board's forums, with a coloured heading set into a shaded row and
 * the text rows beneath it, then prompts, waits and ends the page.
 */
#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"

namespace pages {

namespace {

using console::width;
using console::operator""_cp;

constexpr std::int16_t frame_colour = 9;

// Each body row is one 67-column run, its line feed included.
constexpr std::string_view body[] = {
    width<67>(" We have far too many topic forums and conferences to list here!   \n"_cp),
    width<67>(" From computers and gaming to music, movies and plain old chatter, \n"_cp),
    width<67>(" there's a place for everyone. Our forums are updated every 3      \n"_cp),
    width<67>(" weeks, and a programming section is coming soon. Call tonight,    \n"_cp),
    width<67>(" because Blackmarrowdelve changes every single day!                \n"_cp),
};

}  // namespace

void show_topics_screen(console::Console& con) {
  con.clear_screen();
  con.set_text_colour(frame_colour);
  // The heading row is 5 + 57 + 5 = 67 columns, as wide as the body rows. Its outermost column on
  // each side is blank, so the shading runs from column 2 to 66, while the body's background
  // covers columns 1 to 67.
  console::plain_run(con, width<5>(" ▓▓▓▓"_cp), frame_colour);
  console::highlighted_run(
      con, width<57>(" Post Topics/Conferences Available Online Our Kewl BBS!: "_cp), 10, 4);
  console::plain_run(con, width<5>("▓▓▓▓ \n"_cp), frame_colour);
  for (const std::string_view row : body)
    console::highlighted_run(con, row, 14, 1);
  console::plain_run(
      con, width<67>(" ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓ \n"_cp),
      frame_colour);
  console::continue_prompt(con, console::PromptPlacement::directly_below);
  console::await_continue(con);
  console::end_of_page(con);
}

}  // namespace pages
