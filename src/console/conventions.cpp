#include "console/conventions.hpp"

#include "console/text.hpp"

namespace console {

namespace {

constexpr std::string_view prompt_text = width<21>("= ENTER TO CONTINUE ="_cp);
constexpr std::string_view prompt_after_blank_row = width<21>("\n= ENTER TO CONTINUE ="_cp);

}  // namespace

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

void shadowed_panel(Console& con, std::int16_t frame_colour, std::span<const ContentRun> rows) {
  constexpr std::string_view top_and_bottom =
      width<57>("▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp);
  constexpr std::string_view left_border = width<4>("▓▓▓▓"_cp);
  constexpr std::string_view first_right_border = width<4>("▓▓▓▓\n"_cp);
  // The shadow's right edge, column 54, starts one row below the first content row.
  constexpr std::string_view shadowed_right_border = width<4>("░▓▓▓\n"_cp);
  // Its foot runs from column 7 to column 54, where it meets the right edge.
  constexpr std::string_view shadow_row =
      width<57>("▓▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓▓▓\n"_cp);

  plain_run(con, top_and_bottom, frame_colour);
  bool first = true;
  for (const ContentRun& row : rows) {
    plain_run(con, left_border, frame_colour);
    content_run(con, row);
    plain_run(con, first ? first_right_border : shadowed_right_border, frame_colour);
    first = false;
  }
  plain_run(con, shadow_row, frame_colour);
  plain_run(con, top_and_bottom, frame_colour);
}

void continue_prompt(Console& con, PromptPlacement placement) {
  highlighted_run(
      con, placement == PromptPlacement::below_a_blank_row ? prompt_after_blank_row : prompt_text,
      14, 4);
}

void red_continue_prompt(Console& con) {
  plain_run(con, prompt_after_blank_row, 4);
}

void await_continue(Console& con) {
  con.read_key_without_echo();
  con.read_key_without_echo();
}

void end_of_page(Console& con) {
  con.clear_screen();
  con.write_to_standard_output("\n\n");
}

}  // namespace console
