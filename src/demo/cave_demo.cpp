#include "demo/cave_demo.hpp"

#include <span>
#include <string_view>

#include "console/conventions.hpp"
#include "console/text.hpp"
#include "demo/primitives.hpp"

namespace demo {

namespace {

using console::Console;
using console::ContentRun;
using console::width;
using console::operator""_cp;

using console::highlighted_run;
using console::plain_run;

// The intro page, a shadowed panel in light blue with a two-cell shadow.
namespace intro {

constexpr std::string_view full_row =
    width<69>("▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓\n"_cp);
constexpr std::string_view above[] = {full_row, full_row};
constexpr std::string_view below[] = {
    width<69>("▓▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓▓\n"_cp),
    full_row};
constexpr console::PanelFrame frame = {
    .colour = 9,
    .above = above,
    .left = width<4>("▓▓▓▓"_cp),
    .first_right = width<4>("▓▓▓▓\n"_cp),
    // The 0xB0 pair in columns 66-67 is the right edge of the shadow.
    .shadowed_right = width<4>("░░▓▓\n"_cp),
    .below = below,
};

// The maker's name runs from the fourth row into the fifth.
constexpr ContentRun rows[] = {
    {width<61>(" BLACKMARROWDELVE BBS, Open 24 Hours Daily! Call Tonight.... "_cp), 10, 1},
    {width<61>(" ============== A BBS That Will Blow You Away ============== "_cp), 7},
    {width<61>(" Over 8,000 Files Online, 40+ Message Areas And A Chat Room! "_cp), 10, 4},
    {width<61>(" We Are Home To The Complete Library Of Software By QUORVEL  "_cp), 10, 4},
    {width<61>(" SOFTWARE PRODUCTION, Plus Tons Of Other Great Programs From "_cp), 10, 4},
    {width<61>(" DOS Utilities To The Latest And Greatest Games Available!!! "_cp), 10, 4},
};
// Rows 11 and 12 stay empty; the prompt is row 13, in the frame's colour.
constexpr std::string_view start_prompt =
    width<39>("\n\n≡─[Now Press Enter To Begin The Demo]─≡\n"_cp);

// The rows rely on the black background the credits page leaves.
void show(Console& con) {
  con.clear_screen();
  console::shadowed_panel(con, frame, rows);
  con.output_text(start_prompt);
  console::await_continue(con);
}

}  // namespace intro

// Eleven rows in light grey on black, rows 1 to 11 of the text screen.
[[noreturn]] void explain_missing_vga(Console& con) {
  constexpr std::string_view rows[11] = {
      width<60>("│░▓░│▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓│░▓░│\n"_cp),
      width<60>("│░▓░│ Sorry! This Software Requires A VGA Screen/Card! │░▓░│\n"_cp),
      width<60>("│░▓░│▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓│░▓░│\n"_cp),
      width<60>("│░▓░│ We're sorry to tell you that our software needs: │░▓░│\n"_cp),
      width<60>("│░▓░│ ================================================ │░▓░│\n"_cp),
      width<60>("│░▓░│ >>>>>>> A VGA Screen & Card To Continue! <<<<<<< │░▓░│\n"_cp),
      width<60>("│░▓░│ Please consult your DOS manual for more info but │░▓░│\n"_cp),
      width<60>("│░▓░│ if you get this message using a VGA screen, just │░▓░│\n"_cp),
      width<60>("│░▓░│ write us: Vexor, PO Box 4417, Keldmoor, WV 25999 │░▓░│\n"_cp),
      width<60>("│░▓░│ or just tell the SysOp about it online. Thanks!! │░▓░│\n"_cp),
      width<60>("│░▓░│▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓│░▓░│\n"_cp),
  };
  // The switch back leaves light grey on black at row 1, column 1.
  con.set_video_mode(-1);
  for (const std::string_view row : rows)
    con.output_text(row);
  con.exit_with_status(1);
}

// Palette entries of mode 19. Each is black whenever text is drawn in it, and
// is brought up afterwards; 18 is the default palette's dark grey and is never
// written, so the telephone line shows from the moment it is drawn.
constexpr std::int16_t background_entry = 0;
constexpr std::int16_t caption_entry = 1;
constexpr std::int16_t finale_entry = 2;
constexpr std::int16_t telephone_colour = 18;

struct Caption {
  std::int16_t row;
  std::string_view text;
};

struct Scene {
  std::span<const Caption> captions;
  std::int16_t channel;
  std::int16_t hold_ms;
};

// Every caption starts at column 3. From scene to scene they close in on row 12.
constexpr Caption slogan[] = {{2, width<32>("DELVE DEEP WITH SYSOP VEXOR INTO"_cp)},
                              {24, width<32>("THE DARKEST CAVES IN KELDMOOR!!!"_cp)}};
constexpr Caption files[] = {{6, "TONS OF GREAT FILES TO DOWNLOAD,"_cp},
                             {18, "EVEN BETTER POSTING AVAILABLE..."_cp}};
constexpr Caption system[] = {{10, "RUNNING THE TRIBBS v5.11 SYSTEM &"_cp},
                              {14, "WE'RE OPEN 24 HOURS DAILY ONLINE!"_cp}};
constexpr Caption layout[] = {{11, "NEW LAYOUT COMING SOON ONLINE! SO"_cp},
                              {13, "LOOK FOR IT AND CALL TONIGHT....."_cp}};
constexpr Caption missing[] = {{12, "COME SEE WHAT YOU'VE BEEN MISSING"_cp}};

constexpr Scene scenes[] = {
    {slogan, green_channel, 2000}, {files, red_channel, 4000},     {system, blue_channel, 4000},
    {layout, red_channel, 3000},   {missing, green_channel, 2000},
};
constexpr std::int16_t caption_column = 3;

void show_scenes(Console& con) {
  bool first = true;
  for (const Scene& scene : scenes) {
    con.clear_screen();
    // Later scenes draw on what the previous fade-out left: entry 1 black, text colour 1.
    if (first) {
      set_dac_colour(con, caption_entry, 0, 0, 0);
      con.set_text_colour(caption_entry);
      first = false;
    }
    for (const Caption& caption : scene.captions) {
      con.set_text_position(caption.row, caption_column);
      con.output_text(caption.text);
    }
    fade_in_channel(con, caption_entry, scene.channel);
    tone_delay(con, 0, scene.hold_ms);
    fade_out_channel(con, caption_entry, scene.channel);
  }
}

// The board's name and contact lines brighten to green on a background that
// glows dark red, while the speaker falls from 120 Hz to 89 Hz.
void show_finale(Console& con) {
  set_dac_colour(con, caption_entry, 0, 0, 0);
  con.clear_screen();
  set_dac_colour(con, finale_entry, 0, 0, 0);
  con.set_text_colour(finale_entry);

  con.set_text_position(2, 11);
  con.output_text(width<18>("BLACKMARROWDELVE!!"_cp));
  con.set_text_position(3, 14);
  con.output_text(width<12>("KELDMOOR, WV"_cp));
  con.set_text_colour(telephone_colour);
  con.set_text_position(4, 14);
  con.output_text(width<12>("304.555.0147"_cp));
  con.set_text_colour(finale_entry);
  con.set_text_position(6, 13);
  con.output_text(width<17>("GREAT FILES/POSTS"_cp));
  con.set_text_position(7, 11);
  con.output_text(width<21>("BEST SYSOP IN K-MOOR!"_cp));

  const auto set_glow = [&](std::int16_t step) {
    set_dac_colour(con, background_entry, step, 0, 0);
    set_dac_colour(con, finale_entry, 0, static_cast<std::int16_t>(2 * step), 0);
  };
  for (std::int16_t step = 0; step <= 31; ++step) {
    set_glow(step);
    tone_delay(con, static_cast<std::int16_t>(120 - step), 1);
  }
  tone_delay(con, 0, 10000);
  for (std::int16_t step = 31; step >= 0; --step) {
    set_glow(step);
    tone_delay(con, 0, 75);
  }
}

// The closing page, a panel in light magenta with outer edges and a shadow.
namespace closing {

constexpr std::string_view above[] = {
    width<72>("│▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓│\n"_cp)};
constexpr std::string_view below[] = {
    width<72>("│▓▓▓▓▓░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▓│\n"_cp)};
constexpr console::PanelFrame frame = {
    .colour = 13,
    .above = above,
    .left = width<4>("│▓▓▓"_cp),
    .first_right = width<4>("▓▓▓│\n"_cp),
    // The 0xB0 pair in columns 69-70 is the right edge of the shadow.
    .shadowed_right = width<4>("░░▓│\n"_cp),
    .below = below,
};

constexpr ContentRun rows[] = {
    {width<64>(" So Now You've Seen What Blackmarrowdelve Is All About! Don't   "_cp), 10, 4},
    {width<64>(" Wait Any Longer, Fire Up That Modem And Give Us A Call Tonight "_cp), 10, 4},
    {width<64>(" Thousands Of Files And Callers Are Waiting Down In The Caves!! "_cp), 10, 4},
    {width<64>("                                                                "_cp), 10, 4},
    {width<64>(" Blackmarrowdelve BBS - Open 24 Hours Daily - Call 304.555.0147 "_cp), 10, 4},
};

// Starts at row 1, column 1, where the switch back to the text mode left the position.
void show(Console& con) {
  console::shadowed_panel(con, frame, rows);
  // Rows 8 and 9 stay empty; the prompt is row 10.
  con.output_text("\n\n");
  plain_run(con, "["_cp, 14);
  highlighted_run(con, width<23>("Press A Key To Continue"_cp), 26, 1);
  plain_run(con, "]"_cp, 14);
  console::await_continue(con);
}

}  // namespace closing

}  // namespace

void run_cave_demo(Console& con) {
  intro::show(con);
  if (con.set_video_mode(19) == 0)
    explain_missing_vga(con);
  show_scenes(con);
  show_finale(con);
  con.set_video_mode(-1);
  closing::show(con);
}

}  // namespace demo
