#pragma once
// What the text pages share: runs on black and highlighted runs, the shadowed
// panel and the pages that are one, the continue prompt, the two-key wait and
// the end of an information page.

#include <cstdint>
#include <initializer_list>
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

// The frame of a shadowed panel, every piece in `colour` on black: rows above
// the content, a left border and a right border around each content row, and
// rows below it, the shadow's foot first. The shadow's right edge is in
// `shadowed_right`, the right border of every content row but the first.
struct PanelFrame {
  std::int16_t colour;
  std::span<const std::string_view> above;
  std::string_view left;
  std::string_view first_right;
  std::string_view shadowed_right;
  std::span<const std::string_view> below;
};

// A shadowed panel drawn a row at a time, for rows of several runs: the rows
// above when it is made, each content row between its borders, the rows below
// at `close`.
class ShadowedPanel {
 public:
  ShadowedPanel(Console& con, const PanelFrame& frame);
  void row(std::initializer_list<ContentRun> runs);
  void close();

 private:
  Console& con_;
  PanelFrame frame_;
  bool first_row_ = true;
};

// A shadowed panel with one content run a row.
void shadowed_panel(Console& con, const PanelFrame& frame, std::span<const ContentRun> rows);

// A page that is one panel of 57 columns of 0xB2 blocks in light blue, around
// content runs 49 wide (columns 5 to 53), with a shadow of 0xB0 cells down its
// right side and along its foot: a clear screen, the panel, the prompt below a
// blank row, the two keys and the end of the page.
void panel_page(Console& con, std::span<const ContentRun> rows);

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
