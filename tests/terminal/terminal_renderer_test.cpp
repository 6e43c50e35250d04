#include "host/terminal/renderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/frame.hpp"
#include "machine/machine.hpp"

namespace host::terminal {
namespace {

using machine::Attribute;
using machine::Machine;

constexpr std::string_view sync_begin = "\x1b[?2026h";
constexpr std::string_view sync_end = "\x1b[?2026l";

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

std::string render_once(const Machine& m, ColourMode mode, TerminalSize size = {}) {
  Renderer r(mode);
  return r.render(compose(m, mode, true), size);
}

// Row 1 begins "Ab" with A brown on blue, b yellow on blue; the rest is the
// power-on screen, blanks in light grey on black.
Machine known_screen() {
  Machine m;
  m.text.set_cell({1, 1}, 'A', Attribute::make(6, 1, false));
  m.text.set_cell({1, 2}, 'b', Attribute::make(14, 1, false));
  m.cursor = {3, 7};
  return m;
}

TEST(TerminalRenderer, AFirstFrameInEachColourMode) {
  struct Case {
    ColourMode mode;
    const char* first_row;
  };
  const Case cases[] = {
      {ColourMode::truecolor,
       "\x1b[1;1H\x1b[38;2;170;85;0;48;2;0;0;170mA\x1b[38;2;255;255;85mb\x1b[48;2;0;0;0m "},
      {ColourMode::indexed_256, "\x1b[1;1H\x1b[38;5;130;48;5;19mA\x1b[38;5;227mb\x1b[48;5;16m "},
      {ColourMode::basic_16, "\x1b[1;1H\x1b[33;44mA\x1b[93mb\x1b[40m "},
  };
  for (const Case& c : cases) {
    const std::string out = render_once(known_screen(), c.mode);
    SCOPED_TRACE(testing::PrintToString(out.substr(0, 120)));
    // Cleared, drawn with the cursor hidden, the cursor then shown at the
    // machine's, all inside synchronized output.
    EXPECT_EQ(out.rfind(std::string(sync_begin) + "\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_NE(out.find(c.first_row), std::string::npos);
    const std::string tail = "\x1b[3;7H\x1b[?25h" + std::string(sync_end);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The rest of the page is blanks in one colour: no colour is set again.
    EXPECT_EQ(count(out, "m"), 4u);
  }
}

TEST(TerminalRenderer, EveryRowStartsWithAnAbsoluteMove) {
  Machine m;
  m.cursor = {12, 40};
  const std::string out = render_once(m, ColourMode::indexed_256);
  for (int row = 1; row <= page_rows; ++row)
    EXPECT_EQ(count(out, "\x1b[" + std::to_string(row) + ";1H"), 1u) << row;
  // 80 blanks follow each move, with nothing in between but the one colour.
  EXPECT_NE(out.find("\x1b[2;1H" + std::string(80, ' ') + "\x1b[3;1H"), std::string::npos);
}

TEST(TerminalRenderer, ASecondFrameWritesOnlyWhatChanged) {
  Machine m = known_screen();
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_EQ(r.render(compose(m, ColourMode::indexed_256, true), {}), "");

  m.text.set_cell({5, 10}, 'X', Attribute::make(7, 0, false));
  EXPECT_EQ(r.render(compose(m, ColourMode::indexed_256, true), {}),
            std::string(sync_begin) + "\x1b[?25l\x1b[5;10H\x1b[38;5;248mX\x1b[3;7H\x1b[?25h" +
                std::string(sync_end));

  m.cursor = {4, 1};
  EXPECT_EQ(r.render(compose(m, ColourMode::indexed_256, true), {}),
            std::string(sync_begin) + "\x1b[4;1H" + std::string(sync_end));
}

TEST(TerminalRenderer, ChangesFarApartAreJumpedToAndNearOnesJoined) {
  Machine m;
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  m.text.set_cell({3, 1}, 'a', 0x07);
  m.text.set_cell({3, 70}, 'b', 0x07);
  m.text.set_cell({9, 10}, 'c', 0x07);
  m.text.set_cell({9, 13}, 'd', 0x07);
  const std::string out = r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_NE(out.find("\x1b[3;1H\x1b[38;5;248ma\x1b[3;70Hb"), std::string::npos);
  EXPECT_NE(out.find("\x1b[9;10Hc  d"), std::string::npos);
  EXPECT_EQ(count(out, "H"), 4u);  // three stretches and the cursor
}

// Two colours cell by cell along a row: each colour set once, its cells
// written with forward steps over the other's, instead of a colour change
// at every cell.
TEST(TerminalRenderer, AlternatingColoursAreWrittenColourByColour) {
  Machine m;
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  for (int column = 11; column <= 30; ++column)
    m.text.set_cell({2, column}, 0xCE,
                    column % 2 ? Attribute::make(4, 0, false) : Attribute::make(0, 4, false));
  const std::string out = r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_NE(out.find("\x1b[2;11H\x1b[38;5;124m╬\x1b[C╬\x1b[C╬"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[2;12H\x1b[38;5;16;48;5;124m╬\x1b[C╬"), std::string::npos) << out;
  EXPECT_EQ(count(out, "m"), 2u);
}

TEST(TerminalRenderer, CodePage437AsUtf8WithThePicturesOfControlCodes) {
  Machine m;
  const std::uint8_t row[] = {0x01, 0x10, 0x11, 0x00, 0xFF, 0x7F, 0xB2, 0xC9, 0x82, 0xE1};
  for (std::size_t i = 0; i < std::size(row); ++i)
    m.text.set_cell({1, static_cast<int>(i) + 1}, row[i], 0x07);
  const std::string out = render_once(m, ColourMode::indexed_256);
  EXPECT_NE(out.find("\x1b[1;1H\x1b[38;5;248;48;5;16m☺►◄  ⌂▓╔éß "), std::string::npos);
}

TEST(TerminalRenderer, BlinkingCellsAlternateBetweenTheirColourAndTheBackground) {
  Machine m;
  m.text.set_cell({2, 5}, 'Z', Attribute::make(12, 4, true));
  m.text.set_cell({2, 6}, 'z', Attribute::make(12, 4, false));
  m.cursor = {20, 20};
  EXPECT_TRUE(render::has_blinking_cells(render::ScreenView::of(m)));
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  const std::string hidden = r.render(compose(m, ColourMode::indexed_256, false), {});
  EXPECT_NE(hidden.find("\x1b[2;5H\x1b[38;5;124;48;5;124mZ"), std::string::npos);
  EXPECT_EQ(count(hidden, ";1H"), 0u);  // no other row
  const std::string shown = r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_NE(shown.find("\x1b[2;5H\x1b[38;5;203mZ"), std::string::npos);
  EXPECT_FALSE(render::has_blinking_cells(render::ScreenView::of(Machine{})));
}

// Mode 19's text grid: two terminal columns a cell, ASCII as fullwidth
// forms in the palette entry's colour on entry 0's.
class TerminalRendererMode19 : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m.set_mode(machine::VideoMode::vga));
    set_dac(0, {20, 0, 0});
    set_dac(18, {0, 30, 63});
    m.vga.draw_character(1, 1, 'H', 18);
    m.vga.draw_character(1, 2, 'i', 18);
    m.vga.draw_character(1, 4, '!', 18);
  }
  void set_dac(int index, machine::Rgb rgb) {
    m.port_write(0x3C8, static_cast<std::uint8_t>(index));
    for (std::uint8_t c : rgb)
      m.port_write(0x3C9, c);
  }
  Machine m;
};

TEST_F(TerminalRendererMode19, CellsAreFullwidthInThePaletteColours) {
  const Frame f = compose(m, ColourMode::truecolor, true);
  EXPECT_EQ(f.at(1, 1).glyph, U'Ｈ');
  EXPECT_EQ(f.at(1, 1).width, 2);
  EXPECT_EQ(f.at(1, 2).width, 0);
  EXPECT_EQ(f.at(1, 3).glyph, U'ｉ');
  EXPECT_EQ(f.cursor, std::nullopt);
  const std::string out = render_once(m, ColourMode::truecolor);
  // 20 is 81 and 30 is 121 in eight bits; the blank cell 3 is two blanks.
  EXPECT_NE(out.find("\x1b[1;1H\x1b[38;2;0;121;255;48;2;81;0;0mＨｉ  ！ "), std::string::npos);
  // Hidden cursor, since the BIOS shows none in mode 19.
  EXPECT_EQ(out.rfind(std::string(sync_begin) + "\x1b[?25l", 0), 0u);
  EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);
}

TEST_F(TerminalRendererMode19, APaletteChangeRedrawsTheCellsInTheNewColour) {
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  set_dac(18, {63, 0, 0});
  const std::string out = r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_EQ(out,
            std::string(sync_begin) + "\x1b[1;1H\x1b[38;5;196mＨｉ  ！" + std::string(sync_end));
}

TEST_F(TerminalRendererMode19, ABackgroundFadeRedrawsEveryCell) {
  Renderer r(ColourMode::truecolor);
  r.render(compose(m, ColourMode::truecolor, true), {});
  set_dac(0, {40, 0, 0});
  const std::string out = r.render(compose(m, ColourMode::truecolor, true), {});
  for (int row = 1; row <= page_rows; ++row)
    EXPECT_EQ(count(out, "\x1b[" + std::to_string(row) + ";1H"), 1u) << row;
  EXPECT_EQ(count(out, "48;2;162;0;0"), 1u);
}

// A line over the bottom row (the time left) shows over mode 19's grid as
// eighty text cells in its attribute's colours, in either encoding; the rows
// above keep the grid.
TEST_F(TerminalRendererMode19, ALineOverTheBottomRowShowsAsTextCells) {
  m.vga.draw_character(25, 1, 'Z', 18);
  for (const OutputProfile profile :
       {OutputProfile::utf8(ColourMode::basic_16), OutputProfile::cp437()}) {
    SCOPED_TRACE(static_cast<int>(profile.encoding));
    render::TextImage image;
    const render::ScreenView view =
        render::with_bottom_line(render::ScreenView::of(m), "Time", 0x4E, image);
    const Frame plain = compose(render::ScreenView::of(m), profile, true);
    const Frame over = compose(view, profile, true);
    EXPECT_EQ(plain.at(25, 1).width, profile.encoding == Encoding::utf8 ? 2 : 1);
    for (int column = 1; column <= page_columns; ++column) {
      const Cell& c = over.at(25, column);
      EXPECT_EQ(c.glyph, column <= 4 ? static_cast<char32_t>("Time"[column - 1]) : U' ');
      EXPECT_EQ(c.width, 1);
      EXPECT_EQ(c.foreground, 14u);  // yellow
      EXPECT_EQ(c.background, 4u);   // red
    }
    for (int column = 1; column <= page_columns; ++column)
      EXPECT_EQ(over.at(1, column), plain.at(1, column));
    EXPECT_EQ(over.cursor, std::nullopt);
  }
}

TEST(TerminalRenderer, ASmallTerminalAsksToBeEnlargedThenGetsThePageBack) {
  const Machine m = known_screen();
  Renderer r(ColourMode::indexed_256);
  const Frame f = compose(m, ColourMode::indexed_256, true);
  r.render(f, {});

  const std::string small = r.render(f, {79, 30});
  EXPECT_NE(small.find("\x1b[H\x1b[2J\x1b[?25l"
                       "Please enlarge the terminal to 80 x 25 (it is 79 x 30)"),
            std::string::npos);
  EXPECT_EQ(small.find("\x1b[2;1H"), std::string::npos);
  EXPECT_EQ(r.render(f, {79, 30}), "");
  EXPECT_EQ(r.leave_cursor(), (machine::Position{1, 2}));

  const std::string back = r.render(f, {100, 40});
  EXPECT_NE(back.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(count(back, ";1H"), 25u);
  EXPECT_EQ(r.leave_cursor(), (machine::Position{3, 7}));
}

// The rows of the request as the renderer writes them: the first right after
// clearing, each other from a move to its start.
std::vector<std::string> request_rows(const std::string& out) {
  const std::string start = "\x1b[?25l";
  std::size_t at = out.find(start);
  const std::size_t end = out.rfind(sync_end);
  if (at == std::string::npos || end == std::string::npos)
    return {};
  at += start.size();
  std::vector<std::string> rows{""};
  while (at < end) {
    const std::string move = "\x1b[" + std::to_string(rows.size() + 1) + ";1H";
    if (out.compare(at, move.size(), move) == 0) {
      rows.emplace_back();
      at += move.size();
    } else {
      rows.back() += out[at++];
    }
  }
  return rows;
}

// In any terminal too small for the page the request says how big it is and
// must be, in whole words over as many rows as it has.
TEST(TerminalRenderer, TheRequestToEnlargeFitsTheTerminal) {
  struct Case {
    TerminalSize size;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {{80, 24}, {"Please enlarge the terminal to 80 x 25 (it is 80 x 24)"}},
      {{54, 3}, {"Please enlarge the terminal to 80 x 25 (it is 54 x 3)"}},
      {{40, 25}, {"Please enlarge the terminal to 80 x 25", "(it is 40 x 25)"}},
      {{20, 5}, {"Please enlarge the", "terminal to 80 x 25", "(it is 20 x 5)"}},
      {{12, 5}, {"Please", "enlarge the", "terminal to", "80 x 25 (it", "is 12 x 5)"}},
      {{30, 1}, {"Enlarge to 80 x 25 (is 30 x 1)"}},
      {{10, 3}, {"80x25 (is", "10x3)"}},
      {{5, 1}, {"80x25"}},
      {{4, 2}, {"80x2", "5 (i"}},
  };
  const Machine m = known_screen();
  const Frame f = compose(m, ColourMode::indexed_256, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.columns << " x " << c.size.rows);
    Renderer r(ColourMode::indexed_256);
    const std::string out = r.render(f, c.size);
    EXPECT_EQ(out.rfind(std::string(sync_begin) + "\x1b[0m\x1b[H\x1b[2J\x1b[?25l", 0), 0u);
    EXPECT_EQ(request_rows(out), c.rows) << out;
    // The shell's prompt comes below the request.
    EXPECT_EQ(r.leave_cursor(), (machine::Position{static_cast<int>(c.rows.size()), 2}));
  }
}

// The Linux console keeps the bold of a bright SGR 90-97 for the colours
// after it: a dark colour after a bright one clears it, so brown stays brown.
TEST(TerminalRenderer, InSixteenColoursADarkColourAfterABrightOneEndsTheBold) {
  Machine m;
  m.text.set_cell({1, 1}, 'a', Attribute::make(6, 0, false));   // brown
  m.text.set_cell({1, 2}, 'b', Attribute::make(14, 0, false));  // yellow
  m.text.set_cell({1, 3}, 'c', Attribute::make(6, 0, false));   // brown again
  const std::string out = render_once(m, ColourMode::basic_16);
  EXPECT_NE(out.find("\x1b[1;1H\x1b[33;40ma\x1b[93mb\x1b[22;33mc"), std::string::npos) << out;
  EXPECT_EQ(count(out, "\x1b[22;3"), 1u);
}

// After a suspension the terminal comes back with its cursor shown and its
// screen the shell's: whatever was on it before is drawn again.
TEST(TerminalRenderer, AfterInvalidatingTheRequestAndTheHiddenCursorAreWrittenAgain) {
  const Machine m = known_screen();
  Renderer r(ColourMode::indexed_256);
  const Frame f = compose(m, ColourMode::indexed_256, true);
  r.render(f, {60, 20});
  r.invalidate();
  EXPECT_NE(r.render(f, {60, 20}).find("Please enlarge"), std::string::npos);
}

TEST_F(TerminalRendererMode19, AfterInvalidatingTheCursorIsHiddenAgain) {
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  r.invalidate();
  const std::string out = r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_EQ(out.rfind(std::string(sync_begin) + "\x1b[?25l", 0), 0u) << out;
}

TEST(TerminalRenderer, LeavingPutsThePromptAtTheCursorOrTheStartOfTheRowBelow) {
  EXPECT_EQ(leave_sequence(machine::Position{17, 1}), "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[17;1H");
  EXPECT_EQ(leave_sequence(machine::Position{23, 43}), "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[23;1H\r\n");
  EXPECT_EQ(leave_sequence(std::nullopt), "\x1b[?2026l\x1b[0m\x1b[?25h");
}

// Below the page would scroll the picture up one row in a terminal of 25
// rows; the demo leaves the last row empty for the shell's prompt.
TEST_F(TerminalRendererMode19, LeavingFromMode19PutsThePromptOnTheLastRowWithoutScrolling) {
  Renderer r(ColourMode::indexed_256);
  r.render(compose(m, ColourMode::indexed_256, true), {});
  EXPECT_EQ(leave_sequence(r.leave_cursor()), "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[25;1H");
}

}  // namespace
}  // namespace host::terminal
