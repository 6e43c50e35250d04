/*
 * Checks the console layer against a simulated machine by writing text, reading keys and then
 * looking at the machine's cells, cursor and recorded output. Two places on the screen are kept
 * apart throughout: the console's own text position, where output_text writes, and the machine's
 * cursor, which standard output and key echo move. Moving the position or writing with output_text
 * brings the cursor along, but not the other way round. A program's end arrives as a ProgramEnded
 * exception. The last test covers the compile-time conversion of literals to code page 437.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/text.hpp"

namespace console {
namespace {

using machine::Key;
using machine::Position;

// Records the standard output the console hands the host, and its bells.
struct RecordingHost : machine::Host, machine::EventListener {
  std::string standard_output_bytes;
  int bells = 0;
  void standard_output(machine::Machine&, std::string_view bytes) override {
    standard_output_bytes += bytes;
  }
  void on_event(const machine::Machine&, const machine::Event& event) override {
    // A bool is added, so the count grows by one for a Bell and by nothing for other events.
    bells += std::holds_alternative<machine::Bell>(event);
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { m.listen(host); }

  // The order is needed: the machine is built on the host and the console on the machine, so each
  // has to exist before the next.
  RecordingHost host;
  machine::Machine m{host};
  Console con{m};

  std::uint8_t ch(int row, int column) const { return m.text.character({row, column}); }
  std::uint8_t attr(int row, int column) const { return m.text.attribute({row, column}); }
  Position position() const { return m.console.position; }
};

TEST_F(ConsoleTest, StartUpAdoptsTheScreenAndTheCursor) {
  machine::Machine fresh;
  fresh.text.set_cell({5, 5}, 'X', 0x1F);
  fresh.cursor = {12, 34};
  Console adopted(fresh);
  EXPECT_EQ(fresh.text.character({5, 5}), 'X');
  EXPECT_EQ(fresh.console.position, (Position{12, 34}));
  EXPECT_EQ(fresh.console.text_colour, 7);
  EXPECT_EQ(fresh.console.background, 0);
  EXPECT_EQ(fresh.console.attribute, 0x07);
}

// A glyph stored in the window's last column moves the position on at once;
// a line feed that follows then leaves an empty row. The same in both modes.
TEST_F(ConsoleTest, WrapIsEagerAtTheLastColumnOfEitherMode) {
  struct Case {
    const char* name;
    std::int16_t mode;
    int length;
    bool line_feed;
    Position expected;
  };
  // Traced for 80 glyphs and a line feed: the 80th glyph moves the position to row 2, column 1,
  // and the line feed then moves it to row 3. With 79 glyphs the position is still at column 80 of
  // row 1, so the line feed goes to row 2.
  const Case cases[] = {
      {"text, a full row", -1, 80, false, {2, 1}},
      {"text, a full row and a line feed: an empty row", -1, 80, true, {3, 1}},
      {"text, a row one short and a line feed", -1, 79, true, {2, 1}},
      {"text, a row one short", -1, 79, false, {1, 80}},
      {"text, two full rows", -1, 160, false, {3, 1}},
      {"mode 19, a full row", 19, 40, false, {2, 1}},
      {"mode 19, a full row and a line feed: an empty row", 19, 40, true, {3, 1}},
      {"mode 19, a row one short and a line feed", 19, 39, true, {2, 1}},
      {"mode 19, one past a full row", 19, 41, false, {2, 2}},
  };
  for (const Case& c : cases) {
    // Setting the mode also homes the position, which the cases rely on: each counts from row 1,
    // column 1. It returns the number of rows.
    ASSERT_EQ(con.set_video_mode(c.mode), 25) << c.name;
    con.output_text(std::string(static_cast<std::size_t>(c.length), 'x') +
                    (c.line_feed ? "\n" : ""));
    EXPECT_EQ(position(), c.expected) << c.name;
    EXPECT_EQ(m.cursor, c.expected) << c.name;
  }
}

TEST_F(ConsoleTest, GlyphInTheLastCellScrollsAtOnceWithTheCurrentAttribute) {
  con.set_text_position(25, 80);
  con.set_text_colour(14);
  con.set_background_colour(1);
  con.output_text("Z");
  EXPECT_EQ(ch(24, 80), 'Z');
  // Background 1 in the high four bits and colour 14 in the low ones give 0x1E. The glyph is on
  // row 24 because the scroll happened as soon as it was stored.
  EXPECT_EQ(attr(24, 80), 0x1E);
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(ch(25, c), ' ');
    EXPECT_EQ(attr(25, c), 0x1E);
  }
  EXPECT_EQ(position(), (Position{25, 1}));
}

TEST_F(ConsoleTest, LineFeedOnTheBottomRowScrollsInTheCurrentBackground) {
  con.set_text_position(1, 1);
  con.output_text("top");
  con.set_text_position(25, 1);
  con.output_text("bottom");
  con.set_background_colour(4);
  con.set_text_colour(26);
  con.output_text("\n");
  EXPECT_EQ(ch(24, 1), 'b');
  EXPECT_EQ(ch(1, 1), ' ');  // row 1 is gone
  // Colour 26 is 16 + 10: the 16 becomes the blink bit 0x80 and the 10 stays as the colour. With
  // background 4 as 0x40 that makes 0xCA.
  for (int c = 1; c <= 80; ++c)
    ASSERT_EQ(attr(25, c), 0xCA) << "column " << c;
  EXPECT_EQ(position(), (Position{25, 1}));
}

TEST_F(ConsoleTest, CarriageReturnGoesToColumnOneOfTheSameRow) {
  con.set_text_position(7, 30);
  // The return erases nothing: the two glyphs stay at columns 30 and 31, and the c goes to column
  // 1.
  con.output_text("ab\rc");
  EXPECT_EQ(ch(7, 1), 'c');
  EXPECT_EQ(ch(7, 30), 'a');
  EXPECT_EQ(position(), (Position{7, 2}));
}

TEST_F(ConsoleTest, ControlCodesAreGlyphs) {
  con.set_text_position(3, 10);
  // In output_text these four are stored as cells and advance the position like letters. The bell
  // sounds only on the standard output path, so the host must have heard none.
  con.output_text("\a\b\t\x1b");
  EXPECT_EQ(ch(3, 10), 7);
  EXPECT_EQ(ch(3, 11), 8);
  EXPECT_EQ(ch(3, 12), 9);
  EXPECT_EQ(ch(3, 13), 27);
  EXPECT_EQ(position(), (Position{3, 14}));
  EXPECT_EQ(host.bells, 0);
  EXPECT_TRUE(host.standard_output_bytes.empty());
}

TEST_F(ConsoleTest, OutputTextEndsAtAZeroByte) {
  con.set_text_position(1, 1);
  // The explicit length carries the zero byte and the two letters after it into the call, so it is
  // the console, not the literal, that stops there.
  con.output_text(std::string_view("ab\0cd", 5));
  EXPECT_EQ(ch(1, 3), ' ');
  EXPECT_EQ(position(), (Position{1, 3}));
}

struct ClampCase {
  std::int16_t row, column;
  Position expected;
};

TEST_F(ConsoleTest, PositionsAreClampedOntoTheScreen) {
  // Row and column are clamped separately, each to its nearest edge: -5, 81 becomes 1, 80.
  const ClampCase cases[] = {{26, 13, {25, 13}},
                             {0, 0, {1, 1}},
                             {-5, 81, {1, 80}},
                             {25, 80, {25, 80}},
                             {300, -300, {25, 1}}};
  for (const auto& c : cases) {
    con.set_text_position(c.row, c.column);
    EXPECT_EQ(position(), c.expected) << c.row << "," << c.column;
    EXPECT_EQ(m.cursor, c.expected);
  }
}

struct ColourCase {
  std::int16_t text_colour;
  std::int32_t background;
  std::uint8_t attribute;
};

TEST_F(ConsoleTest, ColoursOutOfRangeAreReplaced) {
  // A text colour outside 0 to 31 becomes 15, and 16 and above blink. A background is never
  // replaced but masked: 12 & 7 is 4, hence 0x47, and -1 & 7 is 7, hence 0xF0 with colour 16.
  const ColourCase cases[] = {
      {26, 0, 0x8A},                 // light green, blinking
      {40, 0, 0x0F},                 // out of range: white
      {-1, 0, 0x0F}, {7, 12, 0x47},  // background keeps its low three bits
      {31, 7, 0xFF}, {16, -1, 0xF0},
  };
  for (const auto& c : cases) {
    con.set_text_colour(c.text_colour);
    con.set_background_colour(c.background);
    // Setting colours repaints nothing, so the screen is cleared to make them visible in a cell.
    con.clear_screen();
    EXPECT_EQ(attr(13, 40), c.attribute) << c.text_colour << " on " << c.background;
  }
}

TEST_F(ConsoleTest, SettersReturnWhatTheyReplaced) {
  EXPECT_EQ(con.set_text_colour(12), 7);
  EXPECT_EQ(con.set_text_colour(99), 12);
  EXPECT_EQ(con.set_background_colour(9), 0);
  // The 9 was stored as 9 & 7, so the value handed back here is 1 and not what was passed in.
  EXPECT_EQ(con.set_background_colour(0), 1);
  con.set_text_position(4, 5);
  EXPECT_EQ(con.set_text_position(6, 7), (Position{4, 5}));
}

TEST_F(ConsoleTest, CellsKeepTheirColoursWhenTheColourChanges) {
  con.set_text_position(1, 1);
  con.set_text_colour(10);
  con.output_text("a");
  con.set_text_colour(12);
  con.set_background_colour(4);
  EXPECT_EQ(attr(1, 1), 0x0A);
}

TEST_F(ConsoleTest, ClearScreenPaintsTheCurrentBackgroundAndHomes) {
  con.set_text_position(9, 9);
  con.set_background_colour(4);
  con.clear_screen();
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(ch(r, c), ' ');
      ASSERT_EQ(attr(r, c), 0x47);
    }
  }
  EXPECT_EQ(position(), (Position{1, 1}));
  EXPECT_EQ(m.cursor, (Position{1, 1}));
}

TEST_F(ConsoleTest, StandardOutputOnTheConsoleMovesOnlyTheCursor) {
  m.stdout_is_console = true;
  con.clear_screen();
  con.write_to_standard_output("\n\n");
  // Each line feed gets a carriage return before it, so the cursor ends at column 1 of row 3 while
  // the text position stays home. The next output_text therefore writes at row 1 and pulls the
  // cursor back there.
  EXPECT_EQ(m.cursor, (Position{3, 1}));
  EXPECT_EQ(position(), (Position{1, 1}));
  con.output_text("x");
  EXPECT_EQ(ch(1, 1), 'x');
  EXPECT_EQ(m.cursor, (Position{1, 2}));
}

TEST_F(ConsoleTest, RedirectedStandardOutputGetsCarriageReturnsAndNoScreenChange) {
  con.clear_screen();
  const auto before = std::vector<std::uint8_t>(m.text.bytes().begin(), m.text.bytes().end());
  // The result counts the three bytes passed in, not the five handed to the host after the returns
  // were added. The bell goes out as a byte and rings nothing here.
  EXPECT_EQ(con.write_to_standard_output("\n\a\n"), 3);
  EXPECT_EQ(host.standard_output_bytes, "\r\n\a\r\n");
  EXPECT_EQ(host.bells, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), m.text.bytes().begin()));
  EXPECT_EQ(m.cursor, (Position{1, 1}));
}

TEST_F(ConsoleTest, ConsoleOutputPathKeepsEachCellsColours) {
  m.stdout_is_console = true;
  con.set_text_position(10, 79);
  con.set_text_colour(12);
  con.set_background_colour(4);
  con.output_text("ab");  // columns 79 and 80 in 0x4C; the position wraps to row 11
  con.set_background_colour(0);
  con.set_text_position(10, 79);
  con.set_text_colour(2);
  // The current colours, 2 on 0, must not show: x and y take over the 0x4C already in their cells,
  // and z the 0x07 of its own. The bell rings and leaves the cursor where it is.
  con.write_to_standard_output("xyz\a");
  EXPECT_EQ(ch(10, 79), 'x');
  EXPECT_EQ(attr(10, 79), 0x4C);
  EXPECT_EQ(ch(10, 80), 'y');
  // Past column 80 the cursor goes on at column 1 of the next row.
  EXPECT_EQ(ch(11, 1), 'z');
  EXPECT_EQ(attr(11, 1), 0x07);
  EXPECT_EQ(m.cursor, (Position{11, 2}));
  EXPECT_EQ(host.bells, 1);
  EXPECT_EQ(position(), (Position{10, 79}));
}

// The new bottom row takes the attribute of the cell under the cursor, not
// the console's current colours.
TEST_F(ConsoleTest, ConsoleOutputLineFeedOnRowTwentyFiveScrollsWithTheAttributeUnderTheCursor) {
  m.stdout_is_console = true;
  m.text.set_cell({25, 1}, 'q', 0x3B);
  con.set_text_position(25, 1);
  con.set_background_colour(4);
  con.write_to_standard_output("\n");  // carriage return, then line feed
  EXPECT_EQ(ch(24, 1), 'q');
  // The console's own colours, 7 on 4, would have given 0x47 here; 0x3B is what the cell at row
  // 25, column 1 held before the scroll.
  for (int c = 1; c <= 80; ++c)
    ASSERT_EQ(attr(25, c), 0x3B) << c;
  EXPECT_EQ(m.cursor, (Position{25, 1}));
  EXPECT_EQ(position(), (Position{25, 1}));
}

TEST_F(ConsoleTest, BackspaceStopsAtColumnOne) {
  m.stdout_is_console = true;
  con.set_text_position(4, 2);
  con.write_to_standard_output("\b\b\b");
  EXPECT_EQ(m.cursor, (Position{4, 1}));
}

TEST_F(ConsoleTest, EchoLandsRightAfterTheLastOutputTextInThatCellsColours) {
  con.set_text_position(23, 24);
  con.set_text_colour(2);
  con.output_text("prompt> ");
  // The eight characters of the prompt fill columns 24 to 31, so the echo belongs at column 32.
  // That cell is recoloured to tell its attribute from the console's colour 2.
  m.text.set_cell({23, 32}, ' ', 0x09);
  m.type(Key::single('7'));
  EXPECT_EQ(con.read_key_with_echo(), '7');
  EXPECT_EQ(ch(23, 32), '7');
  EXPECT_EQ(attr(23, 32), 0x09);
  EXPECT_EQ(m.cursor, (Position{23, 33}));
  // The echo moves the cursor but not the text position, so an output_text that followed would
  // write over the echoed key.
  EXPECT_EQ(position(), (Position{23, 32}));
}

TEST_F(ConsoleTest, ReadWithoutEchoShowsNothing) {
  con.clear_screen();
  m.type(Key::single('k'));
  EXPECT_EQ(con.read_key_without_echo(), 'k');
  EXPECT_EQ(ch(1, 1), ' ');
  EXPECT_EQ(m.cursor, (Position{1, 1}));
}

TEST_F(ConsoleTest, KeyWithoutCharacterIsTwoReads) {
  m.type(Key::extended(machine::ScanCode::f1));
  // One extended key answers two reads: first 0, which says that no character belongs to it, then
  // its scan code, 59 for F1. A caller who gets 0 has to read again, or the code is taken for the
  // next key.
  EXPECT_EQ(con.read_key_without_echo(), 0);
  EXPECT_EQ(con.read_key_without_echo(), 59);
}

TEST_F(ConsoleTest, ScreenImageCopyLeavesPositionColoursAndCursor) {
  con.set_text_position(8, 9);
  con.set_text_colour(13);
  // 25 rows of 80 cells at two bytes each, character and attribute, make 4000 bytes.
  std::vector<std::uint8_t> image(4000, 0xB1);
  con.copy_screen_image(image);
  EXPECT_EQ(ch(25, 80), 0xB1);
  EXPECT_EQ(attr(1, 1), 0xB1);
  EXPECT_EQ(position(), (Position{8, 9}));
  EXPECT_EQ(m.cursor, (Position{8, 9}));
  EXPECT_EQ(m.console.text_colour, 13);
}

TEST_F(ConsoleTest, ExitKeepsTheLowEightBitsOfTheStatus) {
  // 264 is 256 + 8, so 8 is left, and -1 has all its bits set, which leaves 255.
  const std::pair<std::int16_t, int> cases[] = {{1, 1}, {264, 8}, {0, 0}, {-1, 255}};
  for (const auto& [status, expected] : cases) {
    try {
      con.exit_with_status(status);
      // Reached only if the call returns. Leaving by the exception is how the program's end gets
      // past the code that called the console.
      FAIL() << "exit with status returned";
    } catch (const ProgramEnded& e) {
      EXPECT_EQ(e.end, (machine::ProgramEnd{machine::EndReason::exit, expected}));
    }
  }
}

TEST_F(ConsoleTest, KeyReadThatMeetsTheBreakKeyEndsTheProgram) {
  // Typing the byte 3 ends nothing yet; the exception comes from the read that meets it, which is
  // why this stands outside the try.
  m.type(Key::single(3));
  try {
    con.read_key_with_echo();
    FAIL() << "the break key was handed to the program";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.end, (machine::ProgramEnd{machine::EndReason::break_key, 130}));
  }
}

TEST(PageText, Utf8BecomesCodePage437) {
  using console::operator""_cp;
  constexpr auto text = "│▓░ ═╬é\n"_cp;
  constexpr std::string_view bytes = text;
  EXPECT_EQ(bytes, "\xB3\xB2\xB0 \xCD\xCE\x82\n");
  // Seven characters are shown and the newline takes no column, so this counts neither the UTF-8
  // bytes of the source nor the eight bytes of the result. Being a static_assert, it also requires
  // the conversion to work at compile time.
  static_assert(decltype(text)::columns == 7);
  static_assert(width<3>("►◄♥"_cp) == "\x10\x11\x03");
}

}  // namespace
}  // namespace console
