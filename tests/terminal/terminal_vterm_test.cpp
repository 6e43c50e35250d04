// The terminal host's output read back by a terminal emulator (libvterm):
// at every key wait of a path through every menu choice, the terminal's
// cells and cursor are the machine's screen, in each colour mode; blinking
// cells in either phase.

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "host/terminal/colours.hpp"
#include "machine/cp437.hpp"
#include "machine/text_buffer.hpp"
#include "machine/vga.hpp"
#include "support/headless_run.hpp"
#include "terminal_pty_run.hpp"
#include "vterm_screen.hpp"

namespace {

using host::terminal::ColourMode;
using machine::Attribute;
using vterm_screen::mode_19_glyphs;
using vterm_screen::Vterm;

// A text colour as libvterm records it after our SGR in `mode`.
bool colour_is(const VTermColor& c, int text_colour, ColourMode mode) {
  // SGR order of the adapter's colours: its blue is SGR's 4, its brown SGR's 3.
  constexpr std::array<int, 8> sgr_order = {0, 4, 2, 6, 1, 5, 3, 7};
  switch (mode) {
    case ColourMode::truecolor: {
      const auto rgb = host::render::to_8bit(machine::text_colours[text_colour]);
      return VTERM_COLOR_IS_RGB(&c) && c.rgb.red == rgb.r && c.rgb.green == rgb.g &&
             c.rgb.blue == rgb.b;
    }
    case ColourMode::indexed_256:
      return VTERM_COLOR_IS_INDEXED(&c) &&
             c.indexed.idx == host::terminal::text_term_colour(text_colour, mode);
    case ColourMode::basic_16:
      return VTERM_COLOR_IS_INDEXED(&c) &&
             c.indexed.idx == sgr_order[text_colour & 7] + (text_colour & 8);
  }
  return false;
}

// The first way the terminal differs from the machine's screen; empty when
// it shows the screen exactly.
std::string difference(const Vterm& t, const support::Screen& s, ColourMode mode) {
  std::ostringstream out;
  for (int row = 1; row <= machine::text_rows; ++row) {
    for (int column = 1; column <= machine::text_columns; ++column) {
      const VTermScreenCell c = t.cell(row, column);
      const std::uint8_t a = s.attribute(row, column);
      const char32_t glyph = machine::glyph_of(s.character(row, column));
      const char32_t shown = c.chars[0] == 0 ? U' ' : c.chars[0];
      out << "cell " << row << "," << column << ": ";
      if (shown != glyph || c.width != 1) {
        out << "glyph U+" << std::hex << std::uint32_t{shown} << " for U+" << std::uint32_t{glyph};
        return out.str();
      }
      if (!colour_is(c.bg, Attribute::background(a), mode))
        return out.str() + "background";
      // A blinking cell shows its colour or, half the time, its background.
      const bool foreground_shown =
          colour_is(c.fg, Attribute::foreground(a), mode) ||
          (Attribute::blink(a) && colour_is(c.fg, Attribute::background(a), mode));
      if (glyph != U' ' && !foreground_shown) {
        out << "foreground " << Attribute::foreground(a) << " shown as type " << int{c.fg.type}
            << " " << int{c.fg.rgb.red} << "," << int{c.fg.rgb.green} << "," << int{c.fg.rgb.blue};
        return out.str();
      }
      // Blinking is drawn, not left to the terminal's SGR 5.
      if (c.attrs.blink)
        return out.str() + "SGR blink";
      out.str("");
    }
  }
  const machine::Position cursor{s.cursor[0], s.cursor[1]};
  if (t.cursor() != cursor || !t.cursor_visible()) {
    out << "cursor " << t.cursor().row << "," << t.cursor().column << " for " << cursor.row << ","
        << cursor.column;
    return out.str();
  }
  return {};
}

ColourMode mode_of(const std::string& colours) {
  return colours == "truecolor" ? ColourMode::truecolor
         : colours == "16"      ? ColourMode::basic_16
                                : ColourMode::indexed_256;
}

class TerminalVterm : public testing::TestWithParam<const char*> {};

// The demo runs on the virtual clock here, so that the closing page's key
// waits come within a second instead of a minute.
TEST_P(TerminalVterm, AtEveryKeyWaitTheTerminalShowsTheMachinesScreen) {
  const std::string colours = GetParam();
  const ColourMode mode = mode_of(colours);
  const std::string keys = pty_run::path_keys();
  const support::Run headless = support::run_headless(pty_run::as_key_script(keys));
  ASSERT_EQ(headless.status, 0);
  const std::vector<support::Screen> screens = headless.key_waits();
  ASSERT_EQ(screens.size(), keys.size());

  pty_run::PtyRun run({.arguments = {"--terminal", "--colours", colours, "--clock", "virtual"}});
  Vterm terminal(machine::text_rows, machine::text_columns);
  int mode_19_frames = 0, mode_19_text_frames = 0;
  const auto look = [&] {
    const int glyphs = mode_19_glyphs(terminal);
    mode_19_frames += glyphs >= 0;
    mode_19_text_frames += glyphs > 0;
  };
  for (std::size_t n = 0; n < keys.size(); ++n) {
    std::string last_difference;
    const bool shown = run.wait_until([&](const std::string& out) {
      terminal.take(out, look);
      last_difference = difference(terminal, screens[n], mode);
      return last_difference.empty();
    });
    ASSERT_TRUE(shown) << "key wait " << n + 1 << ": " << last_difference;
    run.type(std::string(1, keys[n]));
  }
  const pty_run::Ended end = run.wait_exit();
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(run.modes_as_before());
  // Between the intro and the closing page the terminal showed mode 19, its
  // captions among the frames.
  EXPECT_GT(mode_19_frames, 0);
  EXPECT_GT(mode_19_text_frames, 0);
}

// Too small at the start: one line asks for more room; at 80 x 25 the page
// comes; a resize in the middle of a page draws it whole again.
TEST_P(TerminalVterm, ASmallTerminalThenAResizeMidPageShowTheMachinesScreen) {
  const std::string colours = GetParam();
  const ColourMode mode = mode_of(colours);
  const std::vector<support::Screen> screens =
      support::run_headless("\\r\\r\\r\\r9\\r\\r").key_waits();
  ASSERT_GE(screens.size(), 5u);

  pty_run::PtyRun run({.arguments = {"--terminal", "--colours", colours}, .size = {20, 60, 0, 0}});
  Vterm terminal(20, 60);
  const std::string request = "Please enlarge the terminal to 80 x 25 (it is 60 x 20)";
  ASSERT_TRUE(run.wait_until([&](const std::string& out) {
    terminal.take(out);
    std::string row;
    for (int column = 1; column <= 60; ++column) {
      const std::uint32_t c = terminal.cell(1, column).chars[0];
      row += c < 0x80 && c != 0 ? static_cast<char>(c) : ' ';
    }
    return row.find(request.substr(0, 60)) == 0 || row.find(request) != std::string::npos;
  }));

  terminal.resize(25, 80);
  run.resize(80, 25);
  std::string last_difference;
  ASSERT_TRUE(run.wait_until([&](const std::string& out) {
    terminal.take(out);
    last_difference = difference(terminal, screens[0], mode);
    return last_difference.empty();
  })) << last_difference;

  // To the menu; there the terminal grows under the page.
  run.type("\r\r\r\r");
  ASSERT_TRUE(run.wait_until([&](const std::string& out) {
    terminal.take(out);
    return difference(terminal, screens[4], mode).empty();
  }));
  // A terminal that starts blank at the resize shows the page: it was
  // drawn whole again.
  Vterm afresh(30, 100);
  afresh.start_at(run.output().size());
  run.resize(100, 30);
  ASSERT_TRUE(run.wait_until([&](const std::string& out) {
    afresh.take(out);
    return difference(afresh, screens[4], mode).empty();
  })) << difference(afresh, screens[4], mode);
  run.type("9\r\r");
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

// 80 x 24 is the default size of many terminals. Keys typed while the
// request to enlarge shows answer a page nobody sees: they are dropped, and
// once the terminal is large enough the page is the one the program was on.
// Typed at once or after the title's bell, when the program waits for a key.
TEST(TerminalVtermTooSmall, KeysTypedWhileTheRequestShowsAreDropped) {
  const std::vector<support::Screen> screens =
      support::run_headless("\\r\\r\\r\\r9\\r\\r").key_waits();
  ASSERT_GE(screens.size(), 1u);
  for (const bool after_the_bell : {false, true}) {
    SCOPED_TRACE(after_the_bell ? "after the bell" : "at once");
    pty_run::PtyRun run({.size = {24, 80, 0, 0}});
    ASSERT_TRUE(run.wait_for("(it is 80 x 24)"));
    if (after_the_bell) {
      ASSERT_TRUE(run.wait_for("\a"));
    }
    run.type("\r\r\r\r");  // enough for the title and the banner
    // Still too small: by the time the request is drawn again, the keys
    // before it have been read or wait to be.
    run.resize(80, 23);
    ASSERT_TRUE(run.wait_for("(it is 80 x 23)"));
    run.resize(80, 25);
    Vterm terminal(machine::text_rows, machine::text_columns);
    std::string last_difference;
    ASSERT_TRUE(run.wait_until([&](const std::string& out) {
      terminal.take(out);
      last_difference = difference(terminal, screens[0], ColourMode::indexed_256);
      return last_difference.empty();
    })) << "the title page: "
        << last_difference;
    // Two keys now end the title: the third key wait is the menu's.
    run.type("\r\r\r\r");
    ASSERT_TRUE(run.wait_for("Menu Selection"));
    run.type("9\r\r");
    EXPECT_EQ(run.wait_exit().status, 0);
    EXPECT_TRUE(run.modes_as_before());
  }
}

// Many terminals ignore SGR 5, so the blinking cells of the title page are
// drawn in their background colour and back while the program waits.
TEST_P(TerminalVterm, BlinkingCellsAreRedrawnWhileTheProgramWaits) {
  const std::string colours = GetParam();
  const ColourMode mode = mode_of(colours);
  const support::Screen title = support::run_headless("\\r\\r9").key_waits().at(0);
  int blink_row = 0, blink_column = 0;
  for (int row = 1; row <= machine::text_rows && !blink_row; ++row) {
    for (int column = 1; column <= machine::text_columns; ++column) {
      if (Attribute::blink(title.attribute(row, column)) && title.character(row, column) != ' ') {
        blink_row = row;
        blink_column = column;
        break;
      }
    }
  }
  ASSERT_NE(blink_row, 0) << "the title page has a blinking glyph";
  const std::uint8_t a = title.attribute(blink_row, blink_column);

  pty_run::PtyRun run({.arguments = {"--terminal", "--colours", colours}});
  Vterm terminal(machine::text_rows, machine::text_columns);
  const auto showing = [&](int text_colour) {
    return [&, text_colour](const std::string& out) {
      terminal.take(out);
      return colour_is(terminal.cell(blink_row, blink_column).fg, text_colour, mode);
    };
  };
  // Each phase twice, with no key typed.
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(run.wait_until(showing(Attribute::foreground(a))));
    ASSERT_TRUE(run.wait_until(showing(Attribute::background(a))));
  }
  run.type("\x03");
  EXPECT_EQ(run.wait_exit().status, 130);
}

INSTANTIATE_TEST_SUITE_P(ColourModes, TerminalVterm, testing::Values("truecolor", "256", "16"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return p.param == std::string("256")  ? std::string("indexed_256")
                                  : p.param == std::string("16") ? std::string("basic_16")
                                                                 : std::string(p.param);
                         });

}  // namespace
