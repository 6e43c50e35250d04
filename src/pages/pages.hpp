#pragma once
// The text pages, one routine each, in the order the user meets them.

#include "console/console.hpp"

namespace pages {

void show_title_screen(console::Console& con);
void show_banner_screen(console::Console& con);
void show_credits_screen(console::Console& con);

void show_membership_screen(console::Console& con);
void show_topics_screen(console::Console& con);
void show_file_areas_screen(console::Console& con);
void show_chat_screen(console::Console& con);
void show_doors_screen(console::Console& con);
void show_coming_soon_screen(console::Console& con);
void show_about_screen(console::Console& con);

}  // namespace pages
