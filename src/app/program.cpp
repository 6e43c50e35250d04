#include "app/program.hpp"

#include <array>

#include "demo/cave_demo.hpp"
#include "pages/pages.hpp"

namespace app {

namespace {

using Routine = void (*)(console::Console&);

// Entry n is menu item n + 1.
constexpr std::array<Routine, 8> dispatch_table = {
    pages::show_membership_screen,  demo::run_cave_demo,      pages::show_topics_screen,
    pages::show_file_areas_screen,  pages::show_chat_screen,  pages::show_doors_screen,
    pages::show_coming_soon_screen, pages::show_about_screen,
};

constexpr std::int16_t quit_digit = 9;

}  // namespace

int entry_routine(console::Console& con) {
  pages::show_title_screen(con);
  std::int16_t digit = 0;
  do {
    digit = show_main_menu(con);
    // As an unsigned index, anything but 1 to 8 calls nothing.
    const auto index = static_cast<std::uint16_t>(digit - 1);
    if (index < dispatch_table.size())
      dispatch_table[index](con);
  } while (digit != quit_digit);
  // A normal quit is a success to the shell; the old build handed back the
  // index left over from the dispatch (8) instead.
  return 0;
}

machine::ProgramEnd run_program(machine::Machine& machine) {
  try {
    console::Console con(machine);
    return {machine::EndReason::returned, entry_routine(con) & 0xFF};
  } catch (const console::ProgramEnded& ended) {
    return ended.end;
  }
}

}  // namespace app
