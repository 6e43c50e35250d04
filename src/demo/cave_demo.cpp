#include "demo/cave_demo.hpp"

#include "console/conventions.hpp"

namespace demo {

// Not built yet: a blank screen that waits for two keys, as the intro page will.
void run_cave_demo(console::Console& con) {
  con.clear_screen();
  console::await_continue(con);
}

}  // namespace demo
