/*
 * Draws the parts the text pages share by streaming runs through the console, so each piece lands
 * where the last one stopped. Frame pieces carry their own line feeds, so a panel lines up only if
 * it starts at column 1 and is built in order: constructor, content rows, close. Colours are
 * console state that outlives a call: the background is expected to be 0 between runs, while the
 * text colour stays at its last value.
 */
#include "console/conventions.hpp"

#include "console/text.hpp"

namespace console {

namespace {

constexpr std::string_view prompt_text = width<21>("= ENTER TO CONTINUE ="_cp);
// The line feed counts as no column, so the width is still 21.
constexpr std::string_view prompt_after_blank_row = width<21>("\n= ENTER TO CONTINUE ="_cp);

constexpr std::string_view information_top_and_bottom =
    width<57>("▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp);
constexpr std::string_view information_above[] = {information_top_and_bottom};
// The shadow's foot runs from column 7 to column 54, where it meets the right edge.
constexpr std::string_view information_below[] = {
    width<57>("▓▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓▓▓\n"_cp),
    information_top_and_bottom};
constexpr PanelFrame information_panel = {
    .colour = 9,
    .above = information_above,
    .left = width<4>("▓▓▓▓"_cp),
    .first_right = width<4>("▓▓▓▓\n"_cp),
    // The shadow's right edge, column 54, starts one row below the first content row.
    .shadowed_right = width<4>("░▓▓▓\n"_cp),
    .below = information_below,
};

}  // namespace

// Leaves the background alone, so the run is on black only if the background is already 0.
void plain_run(Console& con, std::string_view run, std::int16_t text_colour) {
  con.set_text_colour(text_colour);
  con.output_text(run);
}

void highlighted_run(Console& con, std::string_view run, std::int16_t text_colour,
                     std::int32_t background) {
  con.set_background_colour(background);
  con.set_text_colour(text_colour);
  con.output_text(run);
  con.set_background_colour(0);
}

void content_run(Console& con, const ContentRun& run) {
  if (run.background == 0)
    plain_run(con, run.text, run.text_colour);
  else
    highlighted_run(con, run.text, run.text_colour, run.background);
}

ShadowedPanel::ShadowedPanel(Console& con, const PanelFrame& frame) : con_(con), frame_(frame) {
  for (const std::string_view whole_row : frame_.above)
    plain_run(con_, whole_row, frame_.colour);
}

// Nothing pads or clips the runs, so they must fill the row exactly: 4 + 49 + 4 makes the
// information panel's 57 columns.
void ShadowedPanel::row(std::initializer_list<ContentRun> runs) {
  plain_run(con_, frame_.left, frame_.colour);
  for (const ContentRun& run : runs)
    content_run(con_, run);
  plain_run(con_, first_row_ ? frame_.first_right : frame_.shadowed_right, frame_.colour);
  first_row_ = false;
}

void ShadowedPanel::close() {
  for (const std::string_view whole_row : frame_.below)
    plain_run(con_, whole_row, frame_.colour);
}

void shadowed_panel(Console& con, const PanelFrame& frame, std::span<const ContentRun> rows) {
  ShadowedPanel panel(con, frame);
  for (const ContentRun& run : rows)
    panel.row({run});
  panel.close();
}

void panel_page(Console& con, std::span<const ContentRun> rows) {
  con.clear_screen();
  shadowed_panel(con, information_panel, rows);
  continue_prompt(con, PromptPlacement::below_a_blank_row);
  await_continue(con);
  end_of_page(con);
}

void continue_prompt(Console& con, PromptPlacement placement) {
  highlighted_run(
      con, placement == PromptPlacement::below_a_blank_row ? prompt_after_blank_row : prompt_text,
      14, 4);
}

void red_continue_prompt(Console& con) {
  plain_run(con, prompt_after_blank_row, 4);
}

// Either read can throw ProgramEnded, which skips the rest of the page.
void await_continue(Console& con) {
  con.read_key_without_echo();
  con.read_key_without_echo();
}

void end_of_page(Console& con) {
  con.clear_screen();
  // On a console this moves only the hardware cursor, from row 1 to row 3; the next output_text
  // starts from the text position again.
  con.write_to_standard_output("\n\n");
}

}  // namespace console
