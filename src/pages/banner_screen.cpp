#include "console/conventions.hpp"
#include "pages/pages.hpp"

namespace pages {

// Not drawn yet: a blank screen that waits for two keys, as the page will.
void show_banner_screen(console::Console& con) {
  con.clear_screen();
  console::await_continue(con);
}

}  // namespace pages
