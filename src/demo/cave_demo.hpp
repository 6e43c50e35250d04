#pragma once
// The VGA palette demonstration of menu choice 2.

#include "console/console.hpp"

namespace demo {

void run_cave_demo(console::Console& con);

}  // namespace demo
