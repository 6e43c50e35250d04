#pragma once
// What the text pages share: runs on black and highlighted runs, the shadowed
// panel, the continue prompt, the two-key wait and the end of an information
// page.

#include <cstdint>
#include <span>
#include <string_view>

#include "console/console.hpp"

namespace console {

// A run in its text colour on black.
void plain_run(Console& con, std::string_view run, std::int16_t text_colour);

// A run on a background of its own. The background is set just before the run
// and back to 0 right after it, so the frame glyphs, line feeds and clear
// screens that follow all see black.
void highlighted_run(Console& con, std::string_view run, std::int16_t text_colour,
                     std::int32_t background);

// One content run of a panel; a background other than 0 makes it a
// highlighted run.
struct ContentRun {
  std::string_view text;
  std::int16_t text_colour;
  std::int32_t background = 0;
};
void content_run(Console& con, const ContentRun& run);

// A 57-column panel of 0xB2 blocks around content runs 49 wide (columns 5 to
// 53), with a shadow of 0xB0 cells down its right side and along its foot.
// Every border is in `frame_colour` on black.
void shadowed_panel(Console& con, std::int16_t frame_colour, std::span<const ContentRun> rows);

enum class PromptPlacement {
  below_a_blank_row,  // a leading line feed leaves the row under the panel blank
  directly_below,
};

// "= ENTER TO CONTINUE =" in yellow on red. The background is 0 again after it
// and the text colour stays yellow; the cursor waits right after the last "=".
void continue_prompt(Console& con, PromptPlacement placement);

// The maker screen's prompt: red on black, below a blank row. Only the text
// colour is set; the background stays 0 throughout.
void red_continue_prompt(Console& con);

// Two key reads without echo, both discarded: Enter must be pressed twice, a
// key without a character (two codes) suffices once, and typed-ahead keys count.
void await_continue(Console& con);

// Clears the screen, then writes two line feeds to standard output. They go
// wherever standard output goes and leave the text position at row 1, column 1.
void end_of_page(Console& con);

}  // namespace console
