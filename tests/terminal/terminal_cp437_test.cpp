// The code page 437 profile: the screen's own bytes and ANSI.SYS escapes,
// read back by a small model of an ANSI.SYS terminal that wraps eagerly.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/terminal/frame.hpp"
#include "host/terminal/renderer.hpp"
#include "machine/machine.hpp"
#include "support/ansi_sys_screen.hpp"
#include "support/headless_run.hpp"

namespace host::terminal {
namespace {

using machine::Attribute;
using machine::Machine;
using support::AnsiSysScreen;

constexpr OutputProfile cp437 = OutputProfile::cp437();

// Every cell but the last of the page as the terminal shows it, with the
// byte the profile sends for it.
void expect_same_screen(const AnsiSysScreen& shown, const machine::TextBuffer& text) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (row == 25 && column == 80)
        continue;
      const machine::Position p{row, column};
      const std::uint8_t character = text.character(p);
      ASSERT_EQ(shown.character(row, column), cp437_byte(character)) << row << "," << column;
      // A blank shows only its background.
      const std::uint8_t mask = cp437_byte(character) == ' ' || character == 0xFF ? 0x70 : 0xFF;
      ASSERT_EQ(shown.attribute(row, column) & mask, text.attribute(p) & mask)
          << row << "," << column;
    }
  }
}

TEST(TerminalCp437, EveryPageOfARunArrivesCellByCellWithoutScrolling) {
  // Title, banner, menu, credits and the first information page; then a
  // run to the closing page of the demo, whose prompt blinks.
  const support::Run run = support::run_headless("\\r\\r\\r\\r1\\r\\r\\r\\r\\r\\r2\\r\\r\\r\\r");
  const std::vector<support::Screen> screens = run.key_waits();
  ASSERT_GE(screens.size(), 10u);
  Renderer whole(cp437), changes(cp437);
  AnsiSysScreen terminal;
  for (const support::Screen& s : screens) {
    if (s.mode != "text")
      continue;
    Machine m;
    m.text.copy_from(s.cells);
    m.cursor = {s.cursor[0], s.cursor[1]};
    const Frame f = compose(m, cp437, true);
    // Each page on its own from a cleared screen, and each after the last.
    AnsiSysScreen alone;
    alone.feed(whole.page(f));
    expect_same_screen(alone, m.text);
    terminal.feed(changes.render(f, {}));
    expect_same_screen(terminal, m.text);
    EXPECT_FALSE(alone.scrolled || terminal.scrolled);
    EXPECT_EQ(alone.bells + terminal.bells, 0);
    EXPECT_FALSE(terminal.cursor_hidden);
  }
}

TEST(TerminalCp437, ColoursAreSgrOneFiveAndTheEightColoursResetWhenTheyEnd) {
  struct Case {
    std::uint8_t first, second;  // attributes of "a" and "b"
    const char* bytes;
  };
  const Case cases[] = {
      {Attribute::make(6, 1, false), Attribute::make(14, 1, false), "\x1b[33;44ma\x1b[1mb"},
      {Attribute::make(14, 1, false), Attribute::make(6, 1, false), "\x1b[1;33;44ma\x1b[0;33;44mb"},
      {Attribute::make(10, 4, true), Attribute::make(10, 4, false),
       "\x1b[1;5;32;41ma\x1b[0;1;32;41mb"},
      {Attribute::make(7, 0, false), Attribute::make(7, 0, true), "a\x1b[5mb"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.text.set_cell({1, 1}, 'a', c.first);
    m.text.set_cell({1, 2}, 'b', c.second);
    const std::string out = Renderer(cp437).page(compose(m, cp437, true));
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[1;1H" + std::string(c.bytes), 0), 0u)
        << testing::PrintToString(out.substr(0, 60));
  }
}

TEST(TerminalCp437, BytesAreTheScreensOwnAndNoneIsUtf8) {
  Machine m;
  const std::uint8_t row[] = {0x01, 0x10, 0x00, 0xFF, 0x7F, 0xB2, 0xDB, 0x82, 0x1A, 0x1B, 0x0D};
  for (std::size_t i = 0; i < std::size(row); ++i)
    m.text.set_cell({1, static_cast<int>(i) + 1}, row[i], 0x07);
  const std::string out = Renderer(cp437).page(compose(m, cp437, true));
  EXPECT_NE(out.find("\x1b[1;1H\x01\x10 \xFF\x7F\xB2\xDB\x82   "), std::string::npos)
      << testing::PrintToString(out.substr(0, 40));
}

TEST(TerminalCp437, TheLastCellOfThePageIsNeverWritten) {
  Machine m;
  m.text.set_cell({25, 79}, 'y', 0x07);
  m.text.set_cell({25, 80}, 'z', 0x07);
  Renderer r(cp437);
  const std::string first = r.page(compose(m, cp437, true));
  EXPECT_NE(first.find('y'), std::string::npos);
  EXPECT_EQ(first.find('z'), std::string::npos);
  m.text.set_cell({25, 80}, 'w', 0x1F);
  EXPECT_EQ(r.render(compose(m, cp437, true), {}).find('w'), std::string::npos);
}

TEST(TerminalCp437, ATerminalOfTheProfileBlinksItselfAndIsNeverSynchronized) {
  Machine m;
  m.text.set_cell({3, 3}, 'B', Attribute::make(12, 0, true));
  m.cursor = {4, 1};
  Renderer r(cp437);
  const std::string first = r.render(compose(m, cp437, true), {});
  EXPECT_EQ(first.find("2026"), std::string::npos);
  EXPECT_NE(first.find("\x1b[3;1H  \x1b[1;5;31mB"), std::string::npos)
      << testing::PrintToString(first);
  // The blink's other phase is the terminal's, so nothing is written for it.
  EXPECT_EQ(r.render(compose(m, cp437, false), {}), "");
  // A cell that stops blinking is written again, after SGR 0.
  m.text.set_cell({3, 3}, 'B', Attribute::make(12, 0, false));
  EXPECT_EQ(r.render(compose(m, cp437, true), {}),
            "\x1b[?25l\x1b[3;3H\x1b[0;1;31mB\x1b[4;1H\x1b[?25h");
  EXPECT_EQ(leave_sequence(machine::Position{4, 1}, cp437), "\x1b[0m\x1b[?25h\x1b[4;1H");
}

TEST(TerminalCp437, Mode19IsItsBytesEachWithABlankInTheNearestTextColours) {
  Machine m;
  ASSERT_TRUE(m.set_mode(machine::VideoMode::vga));
  m.vga.draw_character(2, 3, 'H', 2);   // the default palette's green
  m.vga.draw_character(2, 4, 'i', 18);  // a dark grey
  const Frame f = compose(m, cp437, true);
  EXPECT_EQ(f.at(2, 5).code, 'H');
  EXPECT_EQ(f.at(2, 6).code, ' ');
  EXPECT_EQ(f.cursor, std::nullopt);
  const std::string out = Renderer(cp437).page(f);
  EXPECT_NE(out.find("\x1b[32mH \x1b[30mi "), std::string::npos)
      << testing::PrintToString(out.substr(0, 200));
}

void set_dac(Machine& m, std::uint8_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  m.vga.write_dac_index(index);
  for (const std::uint8_t v : {r, g, b})
    m.vga.write_dac_data(v);
}

TEST(TerminalCp437, ASettablePaletteShowsMode19EntriesAsThemselvesThroughOsc4) {
  constexpr OutputProfile settable = OutputProfile::cp437(true);
  Machine m;
  ASSERT_TRUE(m.set_mode(machine::VideoMode::vga));
  set_dac(m, 1, 0, 0, 0);
  m.vga.draw_character(2, 3, 'H', 1);   // an entry the demo fades
  m.vga.draw_character(2, 4, 'i', 18);  // an entry past the sixteen: the nearest of them
  Renderer r(settable);
  const std::string first = r.render(compose(m, settable, true), {});
  // Only the entry that differs from the terminal's own colours is set.
  EXPECT_EQ(first.find("\x1b[?25l\x1b]4;1;rgb:00/00/00\x1b\\\x1b[0m"), 0u)
      << testing::PrintToString(first);
  EXPECT_NE(first.find("\x1b[34mH \x1b[30mi "), std::string::npos) << testing::PrintToString(first);
  // A fade step is the palette entry alone; the cells stay as they are.
  set_dac(m, 1, 0, 63, 0);
  set_dac(m, 0, 10, 0, 0);
  EXPECT_EQ(r.render(compose(m, settable, true), {}), "\x1b]4;0;rgb:28/00/00;1;rgb:00/ff/00\x1b\\");
  EXPECT_EQ(r.render(compose(m, settable, true), {}), "");
  // The terminal is handed back with its own colours.
  EXPECT_EQ(r.restore_palette(), "\x1b]4;0;rgb:00/00/00;1;rgb:00/00/aa\x1b\\");
  EXPECT_EQ(r.restore_palette(), "");
}

TEST(TerminalCp437, BackInTheTextModeASettablePaletteIsTheAdaptersAgain) {
  constexpr OutputProfile settable = OutputProfile::cp437(true);
  Machine m;
  ASSERT_TRUE(m.set_mode(machine::VideoMode::vga));
  set_dac(m, 2, 0, 40, 0);
  m.vga.draw_character(1, 1, 'G', 2);
  Renderer r(settable);
  EXPECT_NE(r.render(compose(m, settable, true), {}).find("\x1b]4;2;rgb:00/a2/00\x1b\\"),
            std::string::npos);
  ASSERT_TRUE(m.set_mode(machine::VideoMode::text));
  const Frame text = compose(m, settable, true);
  ASSERT_TRUE(text.palette);
  EXPECT_EQ(*text.palette, text_palette());
  EXPECT_EQ(r.render(text, {}).find("\x1b]4;2;rgb:00/aa/00\x1b\\"), 0u);
  // Without a settable palette no frame asks for one.
  EXPECT_FALSE(compose(m, cp437, true).palette);
}

}  // namespace
}  // namespace host::terminal
