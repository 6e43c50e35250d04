#pragma once
// The program itself: its entry routine, the main loop and the main menu.

#include <cstdint>

#include "console/console.hpp"
#include "machine/machine.hpp"

namespace app {

// Draws the banner page, the menu and its prompt until a digit 1 to 9 is
// typed, then the credits page; returns the digit.
std::int16_t show_main_menu(console::Console& con);

// The entry routine: the title page once, then the main loop until 9.
// Returns the exit status of a normal quit.
int entry_routine(console::Console& con);

// Starts the console on `machine`, runs the entry routine and returns how the
// run ended. Exit with status and the break key unwind to here.
machine::ProgramEnd run_program(machine::Machine& machine);

}  // namespace app
