#include "pages/title_screen.hpp"

#include "console/conventions.hpp"
#include "console/text.hpp"
#include "pages/pages.hpp"
#include "title_picture.hpp"

namespace pages {

using console::operator""_cp;
using console::width;

void show_title_screen(console::Console& con) {
  // One block copy, so the picture shows at once. It covers every cell and
  // leaves the position, the colours and the cursor as they were.
  con.copy_screen_image(assets::title_picture);

  // Nothing reads the count; being volatile, it is counted in full all the same.
  volatile std::int16_t counter = 0;
  count_title_pause(counter);

  // Row 26 is clamped onto the bottom row, so the prompt stands on row 25
  // and nothing scrolls.
  con.set_text_position(26, 13);
  con.set_background_colour(5);
  con.set_text_colour(10);
  con.write_to_standard_output("\a");
  con.output_text(width<50>("[Press Enter To Begin To Experience Our Great BBS]"_cp));
  con.set_background_colour(0);
  console::await_continue(con);
  con.clear_screen();
}

}  // namespace pages
