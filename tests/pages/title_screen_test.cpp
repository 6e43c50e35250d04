/*
 * Checks the title page both as a recorded screen and through the calls it makes on its host. Most
 * tests share one screen taken at the first key wait and compare it with the built-in picture,
 * with the list from fixed_runs, or with looser rules where the exact cells are left open. Two
 * parameterised tests run the program afresh to check the bell and how many key codes end the
 * page. The last test calls the page directly with a recording host, to see the order of calls and
 * the screen it leaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "machine/machine.hpp"
#include "pages/pages.hpp"
#include "support/headless_run.hpp"
#include "title_picture.hpp"

namespace {

using support::repeat;
using support::Screen;

constexpr std::string_view prompt = "[Press Enter To Begin To Experience Our Great BBS]";
// The prompt has 50 characters, so it runs from column 13 to 62.
constexpr int prompt_row = 25, prompt_first = 13, prompt_last = 62;

// The shift binds tighter than the or: on(14, 5) is 0x5E. Backgrounds stay within 0 to 7, since 8
// would set the bit that blinking uses.
constexpr std::uint8_t on(int text, int background) {
  return static_cast<std::uint8_t>(text | background << 4);
}
constexpr std::uint8_t blinking(int text) {
  return static_cast<std::uint8_t>(0x80 | text);
}

// The screen at the title page's first key wait, with the second key still to come.
const Screen& title_screen() {
  // The program runs once and the recording is kept for the rest of the process, so the tests that
  // use it all see the same screen.
  static const Screen screen = support::run_headless("\\r").key_waits().at(0);
  return screen;
}

// Counts the bytes that start a glyph and skips the continuation bytes, so "╬" adds 1 and not 3.
int columns_of(std::string_view utf8) {
  int n = 0;
  for (const char c : utf8)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(TitleScreen, ShowsThePictureWithThePromptOnTheBottomRow) {
  const Screen& s = title_screen();
  // Wrong cells are gathered into one string, so a shifted picture gives a single failure with a
  // list and not up to two thousand failures.
  std::string differences;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (row == prompt_row && column >= prompt_first && column <= prompt_last)
        continue;
      // The picture holds a character byte and an attribute byte for each cell, 160 bytes a row.
      // Row 2, column 3 has its character at 164 and its attribute at 165.
      const auto at = static_cast<std::size_t>(160 * (row - 1) + 2 * (column - 1));
      if (s.character(row, column) != assets::title_picture[at] ||
          s.attribute(row, column) != assets::title_picture[at + 1]) {
        differences += " (" + std::to_string(row) + "," + std::to_string(column) + ")";
      }
    }
  }
  EXPECT_EQ(differences, "") << "cells that differ from the picture";

  EXPECT_EQ(s.text_at(prompt_row, prompt_first, prompt_last), prompt);
  // 0x5A is text colour 10 on background 5.
  for (int column = prompt_first; column <= prompt_last; ++column)
    EXPECT_EQ(s.attribute(prompt_row, column), 0x5A) << "column " << column;
  // The prompt's row was asked for as row 26.
  EXPECT_EQ(s.position, (std::array{25, 63}));
  EXPECT_EQ(s.cursor, (std::array{25, 63}));
  // These are the console's current colours and not those of the cells: the background is 0 here
  // although the prompt's cells have 5.
  EXPECT_EQ(s.background, 0);
  EXPECT_EQ(s.text_colour, 10);
}

TEST(TitleScreen, RowsOneAndTwoAndTheRestOfTheBottomRowAreBlank) {
  const Screen& s = title_screen();
  for (int row : {1, 2, 25}) {
    for (int column = 1; column <= 80; ++column) {
      if (row == prompt_row && column >= prompt_first && column <= prompt_last)
        continue;
      EXPECT_EQ(s.character(row, column), ' ') << row << "," << column;
      // The mask covers the background and the blink bit. The text colour is left out because it
      // does not show on a blank.
      EXPECT_EQ(s.attribute(row, column) & 0xF0, 0) << row << "," << column;
    }
  }
}

// A run of cells the picture's layout fixes: its glyphs and, where it has
// one, its one attribute.
struct FixedRun {
  int row;
  int column;
  std::string glyphs;
  // Left empty where the cells of a run may differ in colour; only the glyphs are compared then.
  std::optional<std::uint8_t> attribute;
};

// Widths and start columns have to agree, because a run's last column is derived from its glyphs.
// The outer frame's top is 1 + 72 + 1 cells from column 2, so it ends at column 75, where the loop
// below puts the right-hand border.
std::vector<FixedRun> fixed_runs() {
  std::vector<FixedRun> runs = {
      {3, 2, "┌" + repeat("─", 72) + "┐", on(8, 0)},
      {16, 2, "├" + repeat("-=)(=-", 12) + "┤", on(8, 0)},
      {4, 3, "╔" + repeat("╦", 70) + "╗", on(0, 4)},
      {15, 3, "╚" + repeat("╩", 70) + "╝", on(0, 4)},
      {5, 4, "\"", on(14, 0)},
      {5, 5, "...", on(10, 0)},
      {5, 8, "SOFTWARE AT IT'S VERY BEST", on(15, 0)},
      {5, 34, "...", on(10, 0)},
      {5, 37, "\"", on(14, 0)},
      {5, 48, "\"", on(14, 0)},
      {5, 49, "...", on(10, 0)},
      {5, 52, "UNIQUE & DIFFERENT", on(15, 0)},
      {5, 70, "...", on(10, 0)},
      {5, 73, "\"", on(14, 0)},
      {6, 9, "╔" + repeat("╦", 59) + "╗", on(10, 0)},
      {12, 10, " ", on(10, 5)},
      {12, 11, "* ", on(9, 5)},
      {12, 13, "S O F T W A R E ", on(14, 5)},
      {12, 29, "* ", on(9, 5)},
      {12, 31, repeat("╬", 11), on(10, 0)},
      {12, 42, " ", on(10, 5)},
      {12, 43, "* ", on(9, 5)},
      {12, 45, "P R O D U C T I O N S ", on(14, 5)},
      {12, 67, "* ", on(9, 5)},
      {13, 9, "╚" + repeat("╩", 15), on(10, 0)},
      {13, 25, " \"", on(14, 4)},
      {13, 27, "...SOFTWARE THAT WORKS...", on(15, 4)},
      {13, 52, "\" ", on(14, 4)},
      {13, 54, repeat("╩", 15) + "╝", on(10, 0)},
      {22, 34, "┌", std::nullopt},
      {22, 36, "┐", std::nullopt},
      {23, 34, "│", std::nullopt},
      {23, 36, "│", std::nullopt},
      {24, 34, "└", std::nullopt},
      {24, 36, "┘", std::nullopt},
      {22, 35, "Q", std::nullopt},
      {23, 35, "S", std::nullopt},
      {24, 35, "P", std::nullopt},
  };
  // Row 16 is left out because its divider already holds "├" and "┤" in these two columns.
  for (int row = 4; row <= 21; ++row) {
    if (row == 16)
      continue;
    runs.push_back({row, 2, "│", on(8, 0)});
    runs.push_back({row, 75, "│", on(8, 0)});
  }
  // The sides of the second frame, between its corners on rows 4 and 15.
  for (int row = 5; row <= 14; ++row) {
    runs.push_back({row, 3, "╠", on(0, 4)});
    runs.push_back({row, 74, "╣", on(0, 4)});
  }
  // The sides of the inner frame, between its corners on rows 6 and 13.
  for (int row = 7; row <= 12; ++row) {
    runs.push_back({row, 9, "╠", on(10, 0)});
    runs.push_back({row, 69, "╣", on(10, 0)});
  }
  for (int column = 38; column <= 47; ++column)
    runs.push_back({5, column, "╬", column % 2 == 0 ? on(9, 0) : on(0, 4)});
  // The colour follows the parity of row plus column: row 6, column 4 gives 10 and so 4 on 0,
  // while column 5 gives 11 and so 9 on 0.
  const auto checker = [&](int row, int column) {
    runs.push_back({row, column, "╬", (row + column) % 2 == 0 ? on(4, 0) : on(9, 0)});
  };
  // These columns are the gaps between the second frame, at 3 and 74, and the inner frame, at 9
  // and 69.
  for (int row = 6; row <= 13; ++row) {
    for (int column : {4, 5, 6, 7, 8, 70, 71, 72, 73})
      checker(row, column);
  }
  // Columns 8 and 70 are missing here because the name and address line takes columns 8 to 70 of
  // this row.
  for (int column : {4, 5, 6, 7, 71, 72, 73})
    checker(14, column);
  return runs;
}

TEST(TitleScreen, CellsTheLayoutFixesHoldTheirGlyphsAndColours) {
  const Screen& s = title_screen();
  for (const FixedRun& run : fixed_runs()) {
    // A run of 72 glyphs from column 3 ends at 3 + 72 - 1 = 74.
    const int last = run.column + columns_of(run.glyphs) - 1;
    EXPECT_EQ(s.text_at(run.row, run.column, last), run.glyphs)
        << "row " << run.row << ", columns " << run.column << " to " << last;
    // The initials box takes two colours of its own, checked below.
    if (!run.attribute)
      continue;
    for (int column = run.column; column <= last; ++column) {
      EXPECT_EQ(s.attribute(run.row, column), *run.attribute)
          << "row " << run.row << ", column " << column;
    }
  }
}

TEST(TitleScreen, InitialsBoxIsDarkAndLightGreyAroundGreenLetters) {
  const Screen& s = title_screen();
  for (int row = 22; row <= 24; ++row) {
    for (int column : {34, 36}) {
      // Either grey passes in each cell, so the test does not fix how the two are spread over the
      // box. The letters below have the same freedom between two greens.
      EXPECT_TRUE(s.attribute(row, column) == on(8, 0) || s.attribute(row, column) == on(7, 0))
          << row << "," << column;
    }
    EXPECT_TRUE(s.attribute(row, 35) == on(10, 0) || s.attribute(row, 35) == on(2, 0)) << row;
  }
}

// Rows 7 to 11, columns 10 to 68: strokes of "┌" and "─" over a field of "╬",
// one stroke colour a row; the letters stand apart, so columns of plain field
// separate the seven letters of the maker's word.
TEST(TitleScreen, LargeLettersAreStrokesOverAField) {
  const Screen& s = title_screen();
  // Indexed by row - 7, so row 7 takes 15 and row 11 takes 1.
  constexpr int stroke_colours[5] = {15, 7, 8, 9, 1};
  // The code page 437 codes of "┌", "─" and "╬"; Screen::character gives these codes, while
  // text_at gives UTF-8.
  constexpr std::uint8_t corner = 0xDA, line = 0xC4, field = 0xCE;
  // Marks a column if a stroke crosses it in at least one of the five rows. The size of 81 lets it
  // be indexed by columns counted from 1.
  std::array<bool, 81> column_has_stroke{};
  for (int row = 7; row <= 11; ++row) {
    int strokes = 0;
    for (int column = 10; column <= 68; ++column) {
      const std::uint8_t c = s.character(row, column);
      const std::uint8_t a = s.attribute(row, column);
      if (c == field) {
        EXPECT_EQ(a, on(10, 0)) << row << "," << column;
        continue;
      }
      column_has_stroke[static_cast<std::size_t>(column)] = true;
      EXPECT_EQ(a, on(stroke_colours[row - 7], 0)) << row << "," << column;
      if (c == corner) {
        ++strokes;
      } else {
        EXPECT_EQ(c, line) << row << "," << column;
        // At column 10 the cell before is the frame's "╠", so a line glyph there fails as a stroke
        // without a corner.
        const std::uint8_t before = s.character(row, column - 1);
        EXPECT_TRUE(before == corner || before == line)
            << "a stroke begins with a corner at " << row << "," << column;
      }
    }
    // One stroke for each of the seven letters is the least a row can have; a letter may add more.
    EXPECT_GE(strokes, 7) << "row " << row;
  }
  int letters = 0;
  for (int column = 10; column <= 68; ++column) {
    // Counts left edges: a marked column after an unmarked one starts a letter. Column 9 is never
    // marked, so a letter may start at column 10. Two letters that touched would count as one and
    // fail the total.
    if (column_has_stroke[static_cast<std::size_t>(column)] &&
        !column_has_stroke[static_cast<std::size_t>(column - 1)])
      ++letters;
  }
  EXPECT_EQ(letters, 7);
}

TEST(TitleScreen, NameAndAddressLineIsLightCyanOnBlueWithGreySeparators) {
  const Screen& s = title_screen();
  int separators = 0;
  for (int column = 8; column <= 70; ++column) {
    const std::uint8_t c = s.character(14, column);
    const std::uint8_t a = s.attribute(14, column);
    // Only letters and digits are held to 11 on 1. Blanks and punctuation may take either colour,
    // and the count below makes sure that at least one cell is grey.
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (word) {
      EXPECT_EQ(a, on(11, 1)) << "column " << column;
    } else {
      EXPECT_TRUE(a == on(11, 1) || a == on(7, 1)) << "column " << column;
      separators += a == on(7, 1);
    }
  }
  EXPECT_GT(separators, 0);
  EXPECT_NE(s.text_at(14, 8, 70).find("Quorvel Software Productions"), std::string::npos);
}

// Five rows in 13, 10, 11, 9 and 14 on black; in them one whole word blinks
// white and another blinks light blue.
TEST(TitleScreen, ParagraphRowsTakeTheirColoursAndTwoWordsBlink) {
  const Screen& s = title_screen();
  // Indexed by row - 17.
  constexpr int row_colours[5] = {13, 10, 11, 9, 14};
  std::vector<std::string> white_words, blue_words;
  for (int row = 17; row <= 21; ++row) {
    // Starts afresh on each row, so a blinking word broken over two rows would count as two and
    // fail the size checks.
    std::string word;
    std::uint8_t word_attribute = 0;
    // Goes one column past the text. Column 75 counts as attribute 0, which closes a blinking word
    // that reaches column 74.
    for (int column = 3; column <= 75; ++column) {
      const std::uint8_t a = column <= 74 ? s.attribute(row, column) : 0;
      const bool blinks = a == blinking(15) || a == blinking(9);
      // A blinking cell in the other colour does not extend the word. It falls through, closes the
      // word and then fails the row colour check, so two blinking words need a plain cell between
      // them.
      if (blinks && (word.empty() || a == word_attribute)) {
        word += static_cast<char>(s.character(row, column));
        word_attribute = a;
        continue;
      }
      if (!word.empty()) {
        (word_attribute == blinking(15) ? white_words : blue_words).push_back(word);
        word.clear();
      }
      if (column <= 74) {
        EXPECT_EQ(a, on(row_colours[row - 17], 0)) << row << "," << column;
      }
    }
  }
  // These are assertions because the loop below reads element 0 of both lists.
  ASSERT_EQ(white_words.size(), 1u);
  ASSERT_EQ(blue_words.size(), 1u);
  for (const std::string& word : {white_words[0], blue_words[0]}) {
    // A blinking blank is collected like a letter, so a blank in the text means that more than one
    // word blinks.
    EXPECT_EQ(word.find(' '), std::string::npos) << '"' << word << "\" is one word";
    EXPECT_FALSE(word.empty());
  }
}

// Rows 22 to 24: the maker's word and SOFTWARE in three-row box-drawing letters.
TEST(TitleScreen, BottomLetteringIsBoxDrawingInItsColours) {
  const Screen& s = title_screen();
  struct Block {
    int first, last;
    std::uint8_t attribute;
  };
  // The two blocks leave columns 31 to 37 out, since the initials box stands at 34 to 36.
  for (const Block& block : {Block{1, 30, on(13, 0)}, Block{38, 77, on(9, 0)}}) {
    for (int row = 22; row <= 24; ++row) {
      int glyphs = 0;
      for (int column = block.first; column <= block.last; ++column) {
        const std::uint8_t c = s.character(row, column);
        if (c == ' ')
          continue;
        ++glyphs;
        // Code page 437 keeps its box-drawing glyphs in the range 0xB3 to 0xDA.
        EXPECT_TRUE(c >= 0xB3 && c <= 0xDA) << "a box-drawing glyph at " << row << "," << column;
        EXPECT_EQ(s.attribute(row, column), block.attribute) << row << "," << column;
      }
      // Blanks are skipped above, so without a minimum an empty row would pass.
      EXPECT_GT(glyphs, 10) << "row " << row << " from column " << block.first;
    }
  }
}

struct BellCase {
  std::string_view name;
  bool console_stdout;
  std::string_view event;
};

void PrintTo(const BellCase& c, std::ostream* os) {
  *os << c.name;
}

class TitleBell : public ::testing::TestWithParam<BellCase> {};

// Between the start and the first key wait nothing happens but the bell:
// through a redirected standard output, or sounded on the console.
TEST_P(TitleBell, SoundsOnceBeforeTheFirstKeyWait) {
  const BellCase c = GetParam();
  const auto run = support::run_headless("\\r", {.console_stdout = c.console_stdout});
  // The three events indexed below must exist, so a shorter run stops here.
  ASSERT_GE(run.events.size(), 3u);
  EXPECT_EQ(run.events[0].at("event"), "start");
  EXPECT_EQ(run.events[1].at("event"), c.event);
  if (c.event == "stdout") {
    EXPECT_EQ(run.events[1].at("data"), "\a");
  }
  EXPECT_EQ(run.events[2].at("event"), "key_wait");
  // This covers the whole run and not just its start: the bell is the only byte that may reach a
  // redirected output, and none may when standard output is the console.
  EXPECT_EQ(run.stdout_bytes, c.console_stdout ? "" : "\a");
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, TitleBell,
                         ::testing::Values(BellCase{"Redirected", false, "stdout"},
                                           BellCase{"Console", true, "bell"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct KeysCase {
  std::string_view name;
  std::string_view keys;
  bool page_ends;
};

void PrintTo(const KeysCase& c, std::ostream* os) {
  *os << c.name;
}

class TitleKeys : public ::testing::TestWithParam<KeysCase> {};

// The page waits for two key codes: one key with a character is never enough,
// Enter included; a key without one delivers two codes at once.
TEST_P(TitleKeys, PageEndsOnlyAfterTwoKeyCodes) {
  const KeysCase c = GetParam();
  const auto run = support::run_headless(c.keys);
  // Each script runs dry, so the last recorded wait is the one that found no key left.
  EXPECT_EQ(run.reason(), "keys_exhausted");
  const auto waits = run.key_waits();
  // Each code read is recorded as a wait of its own. Two codes answer waits 0 and 1 and leave a
  // third open, and {f1} gives the same count from a single key.
  if (c.page_ends) {
    // The third wait is the next page's.
    EXPECT_EQ(waits.size(), 3u);
  } else {
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].cells, waits[0].cells) << "the title page is still showing";
    EXPECT_EQ(waits[1].text_at(prompt_row, prompt_first, prompt_last), prompt);
  }
}

// CodeZero is one key whose character code is 0. It must count as a single code and leave the page
// up, unlike {f1}.
INSTANTIATE_TEST_SUITE_P(
    FirstKeys, TitleKeys,
    ::testing::Values(KeysCase{"Enter", "\\r", false}, KeysCase{"Letter", "x", false},
                      KeysCase{"Escape", "\\e", false}, KeysCase{"CodeZero", "\\0", false},
                      KeysCase{"EnterTwice", "\\r\\r", true}, KeysCase{"TwoLetters", "xy", true},
                      KeysCase{"FunctionKey", "{f1}", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Sees the page from inside: what the host is handed, in order.
struct RecordingHost : machine::Host {
  // One list for all three hooks, so the order between different kinds of call is kept.
  std::vector<std::string> calls;
  std::vector<std::array<std::uint8_t, 4000>> screens_at_key_waits;
  // Only records and supplies no key, so the codes the page reads have to be typed before it is
  // called.
  void key_wait(machine::Machine& m, bool) override {
    calls.push_back("key_wait");
    // 80 columns by 25 rows at two bytes a cell make 4000 bytes. The copy is needed because the
    // page clears the live screen before the test can look at it.
    std::array<std::uint8_t, 4000> screen{};
    std::copy(m.text.bytes().begin(), m.text.bytes().end(), screen.begin());
    screens_at_key_waits.push_back(screen);
  }
  void standard_output(machine::Machine&, std::string_view bytes) override {
    calls.push_back("stdout " + std::string(bytes));
  }
  // Recorded so that a pause timed by the clock would show up as an extra entry in the list.
  void clock_read(machine::Machine&) override { calls.push_back("clock"); }
};

// Two keys typed ahead count toward the wait, so the page clears as soon as
// its prompt is up; it leaves the screen blank and black.
TEST(TitleScreen, TypedAheadKeysEndThePageOnABlankBlackScreen) {
  RecordingHost host;
  machine::Machine m(host);
  console::Console con(m);
  m.type(machine::Key::single('\r'));
  m.type(machine::Key::single('\r'));

  pages::show_title_screen(con);

  // The whole list is compared, so an extra, missing or reordered call fails. Both waits are
  // reported even though their keys were typed ahead.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"stdout \a", "key_wait", "key_wait"}))
      << "no clock is read: the pause is counted";
  ASSERT_EQ(host.screens_at_key_waits.size(), 2u);
  // Row 25, column 13 in the copied bytes: 3840 + 24 = 3864, the first cell of the prompt.
  EXPECT_EQ(host.screens_at_key_waits[0][160 * 24 + 2 * 12], '[') << "the prompt was up";
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(m.text.character({row, column}), ' ') << row << "," << column;
      ASSERT_EQ(m.text.attribute({row, column}) & 0xF0, 0) << row << "," << column;
    }
  }
  // The page also hands back the console with its position at the top left and with colours 10 on
  // 0.
  EXPECT_EQ(m.console.position, (machine::Position{1, 1}));
  EXPECT_EQ(m.console.background, 0);
  EXPECT_EQ(m.console.text_colour, 10);
}

}  // namespace
