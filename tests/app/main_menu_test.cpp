#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/headless_run.hpp"

namespace {

using support::repeat;
using support::Screen;

// Title (two keys) and banner (two keys) come before the menu's first key wait.
constexpr const char* to_menu = "\\r\\r\\r\\r";
constexpr int menu_wait = 5;

Screen menu_screen() {
  const auto run = support::run_headless(std::string(to_menu) + "9\\r\\r");
  return run.key_waits().at(menu_wait - 1);
}

// Cells of one row and the attribute each of them holds.
struct Span {
  int row, first, last;
  int attribute;
};

TEST(MainMenu, EveryRunInItsColours) {
  const Screen s = menu_screen();
  const Span spans[] = {
      {1, 1, 63, 0x09},   {2, 1, 5, 0x09},   {2, 6, 58, 0x1F},  {2, 59, 63, 0x09},
      {3, 1, 5, 0x09},    {3, 6, 46, 0x0C},  {3, 47, 58, 0x0D}, {3, 59, 63, 0x09},
      {4, 6, 46, 0x0C},   {4, 47, 58, 0x83}, {5, 6, 46, 0x0C},  {5, 47, 58, 0x0D},
      {6, 6, 22, 0x09},   {7, 6, 22, 0x09},  {8, 6, 22, 0x02},  {8, 23, 58, 0x08},
      {9, 6, 58, 0x1F},   {10, 1, 63, 0x09}, {11, 1, 5, 0x09},  {11, 6, 57, 0x4E},
      {11, 58, 63, 0x09}, {12, 6, 57, 0x1A}, {13, 6, 57, 0x4E}, {14, 6, 57, 0x1A},
      {15, 6, 57, 0x4E},  {16, 6, 57, 0x1A}, {17, 6, 57, 0x4E}, {18, 6, 57, 0x1A},
      {19, 6, 57, 0x4E},  {20, 6, 57, 0x08}, {21, 1, 5, 0x09},  {21, 6, 57, 0x1E},
      {21, 58, 63, 0x09}, {22, 1, 63, 0x09}, {23, 1, 23, 0x09}, {23, 24, 42, 0x02},
      {23, 43, 63, 0x09},
  };
  for (const Span& r : spans) {
    for (int c = r.first; c <= r.last; ++c) {
      EXPECT_EQ(s.attribute(r.row, c), r.attribute) << "row " << r.row << ", column " << c;
    }
  }
  for (int row = 2; row <= 21; ++row) {
    if (row == 10)
      continue;
    EXPECT_EQ(s.text_at(row, 1, 5), "│▓▓▓│") << row;
    EXPECT_EQ(s.text_at(row, row <= 9 ? 59 : 58, 63), row <= 9    ? "│▓▓▓│"
                                                      : row == 11 ? "│▓▓▓▓│"
                                                                  : "│░▓▓▓│")
        << row;
  }
  // The notice row is a full-width run with a blank at each end.
  EXPECT_EQ(s.text_at(21, 6, 6), " ");
  EXPECT_EQ(s.text_at(21, 57, 57), " ");
  EXPECT_NE(s.text_at(21, 7, 56), repeat(" ", 50));
  // Column 43 of the bottom row: the blank the digit is echoed into.
  EXPECT_EQ(s.character(23, 43), ' ');
  EXPECT_EQ(s.cursor, (std::array<int, 2>{23, 43}));
  // Nothing right of the page or below it.
  for (int row = 1; row <= 25; ++row) {
    for (int c = row <= 23 ? 64 : 1; c <= 80; ++c) {
      ASSERT_EQ(s.character(row, c), ' ') << row << "," << c;
      ASSERT_EQ(s.attribute(row, c) & 0x70, 0) << row << "," << c;
    }
  }
}

TEST(MainMenu, EveryRowsText) {
  const Screen s = menu_screen();
  struct Text {
    int row, first, last;
    std::string text;
  };
  const Text texts[] = {
      {1, 1, 63, "│" + repeat("▓", 61) + "│"},
      {2, 6, 58, " Blackmarrowdelve BBS, Your SysOp Online Is: Vexor.. "},
      {3, 47, 58, " ========== "},
      {4, 47, 58, " B  B  S  ! "},
      {5, 47, 58, " ========== "},
      {6, 6, 22, " A BBS That Will "},
      {7, 6, 22, " Blow You Away!! "},
      {8, 6, 22, " " + repeat("=", 15) + " "},
      {9, 6, 58, " We're Open 24 Hours Daily And Are Running TRIbbs v5 "},
      {10, 1, 63, "│" + repeat("▓", 61) + "│"},
      {11, 6, 63, " 1. How To Become A Member At Blackmarrowdelve BBS! │▓▓▓▓│"},
      {12, 6, 57, " 2. Explore The Caves Through Our Kewl Screen Saver "},
      {13, 6, 57, " 3. What Type Of Posting Areas & Topics Do We Have? "},
      {14, 6, 57, " 4. A Little Info About Our Files & What To Expect! "},
      {15, 6, 57, " 5. Info About Our Online Chat Rooms And SysOp Page "},
      {16, 6, 57, " 6. About What Type Of Doors/Chains You'll Find.... "},
      {17, 6, 57, " 7. What's Coming Soon Online To Our BBS, Look Here "},
      {18, 6, 57, " 8. About Quorvel Software Production Systems...... "},
      {19, 6, 57, " 9. Exit/Quit This Program Back To DOS" + repeat(" ", 14)},
      {20, 6, 57, " " + repeat("=", 50) + " "},
      {22, 1, 63, "│" + repeat("▓", 5) + repeat("░", 53) + repeat("▓", 3) + "│"},
      {23, 1, 63, "│" + repeat("▓", 22) + "  Menu Selection->  " + repeat("▓", 19) + "│"},
  };
  for (const Text& t : texts)
    EXPECT_EQ(s.text_at(t.row, t.first, t.last), t.text) << "row " << t.row;
}

TEST(MainMenu, LargeLettersUseTheBoxGlyphsAndLeaveRoomForTheDots) {
  const Screen s = menu_screen();
  const std::set<std::uint8_t> glyphs = {0xB3, 0xB4, 0xB7, 0xBA, 0xBF, 0xC1, 0xC2, 0xC4,
                                         0xC7, 0xD0, 0xD2, 0xD3, 0xD6, 0xD9, 0xDA, ' '};
  struct Block {
    int first_row, first, last, attribute;
  };
  for (const Block b : {Block{3, 6, 46, 0x0C}, Block{6, 23, 58, 0x08}}) {
    int strokes = 0;
    for (int row = b.first_row; row < b.first_row + 3; ++row) {
      EXPECT_EQ(s.character(row, b.first), ' ') << "each block starts with a blank column";
      for (int c = b.first; c <= b.last; ++c) {
        const std::uint8_t ch = s.character(row, c);
        const bool dot = ch == '.';
        if (!dot) {
          EXPECT_TRUE(glyphs.count(ch)) << row << "," << c;
          EXPECT_EQ(s.attribute(row, c), b.attribute) << row << "," << c;
        }
        strokes += ch != ' ' && !dot;
      }
    }
    EXPECT_GT(strokes, 60) << "the letters are drawn";
  }
  for (int row = 6; row <= 8; ++row)
    EXPECT_EQ(s.character(row, 58), ' ');

  // The three dot pairs, each over a blank gap of the second block.
  struct Dots {
    int row, column, attribute;
  };
  for (const Dots d : {Dots{7, 50, 0x0C}, Dots{7, 25, 0x86}, Dots{6, 35, 0x09}}) {
    for (int c = d.column; c <= d.column + 1; ++c) {
      EXPECT_EQ(s.character(d.row, c), '.') << d.row << "," << c;
      EXPECT_EQ(s.attribute(d.row, c), d.attribute) << d.row << "," << c;
    }
  }
}

TEST(MainMenu, RejectedKeysLeaveTheirEchoUntilTheNextOne) {
  struct Case {
    const char* key;
    int code;
    std::uint8_t shown_after;  // what row 23, column 43 holds at the next wait
  };
  // Each rejected key is followed by 'x' (also rejected), then 9.
  const Case cases[] = {
      {"0", '0', '0'},  {"a", 'a', 'a'}, {" ", ' ', ' '},   {"\\e", 27, 27},
      {"\\r", 13, ' '}, {"\\b", 8, ' '}, {"\\x00", 0, ' '},
  };
  for (const Case& c : cases) {
    const auto run = support::run_headless(std::string(to_menu) + c.key + "x9\\r\\r");
    ASSERT_EQ(run.status, 0) << c.key;
    const auto waits = run.key_waits();
    // Three reads at the menu: the key, 'x', '9'.
    const Screen after_key = waits.at(menu_wait);
    const Screen after_x = waits.at(menu_wait + 1);
    EXPECT_EQ(after_key.character(23, 43), c.shown_after) << c.key;
    EXPECT_EQ(after_key.attribute(23, 43), 0x09) << c.key;
    EXPECT_EQ(after_key.text_at(23, 24, 42), "  Menu Selection-> ") << c.key;
    EXPECT_EQ(after_key.cursor, (std::array<int, 2>{23, 43})) << c.key;
    EXPECT_EQ(after_x.character(23, 43), 'x') << c.key;
    EXPECT_EQ(run.of("key").at(menu_wait - 1).at("code"), c.code) << c.key;
  }
}

TEST(MainMenu, SecondCodeOfATwoCodeKeySelectsItsDigit) {
  // 0 then 52: the zero is rejected, the 52 is the digit 4.
  const auto run =
      support::run_headless(std::string(to_menu) + "\\x00\\x34\\r\\r\\r\\r\\r\\r9\\r\\r");
  EXPECT_EQ(run.status, 0);
  const auto waits = run.key_waits();
  // Menu: two reads; credits: two; the page of choice 4: two; banner: two; menu; credits.
  EXPECT_EQ(waits.size(), 4u + 2 + 2 + 2 + 2 + 1 + 2);
  EXPECT_EQ(run.of("key").at(menu_wait - 1).at("code"), 0);
  EXPECT_EQ(run.of("key").at(menu_wait).at("code"), 52);
  EXPECT_EQ(waits.at(menu_wait).text_at(23, 24, 42), "  Menu Selection-> ");
}

TEST(MainMenu, EveryKeyReadWritesOneLineEnding) {
  const auto run = support::run_headless(std::string(to_menu) + "ab0\\e9\\r\\r");
  EXPECT_EQ(run.status, 0);
  // The title page's bell, then one line ending a key.
  EXPECT_EQ(run.stdout_bytes, "\a\r\n\r\n\r\n\r\n\r\n");
  // Each line ending follows its key and comes before the next key wait.
  for (int n = menu_wait; n < menu_wait + 5; ++n) {
    const auto between = run.after_key_wait(n);
    ASSERT_EQ(between.size(), 2u) << n;
    EXPECT_EQ(between[0].at("event"), "key");
    EXPECT_EQ(between[1].at("event"), "stdout");
    EXPECT_EQ(between[1].at("data"), "\r\n");
  }
}

TEST(MainMenu, LineEndingsOnTheConsoleMoveOnlyTheCursor) {
  // With standard output on the console, the line ending after a rejected
  // key moves the cursor to row 24, column 1; the prompt puts it back.
  const auto run =
      support::run_headless(std::string(to_menu) + "q9\\r\\r", {.console_stdout = true});
  const Screen after = run.key_waits().at(menu_wait);
  EXPECT_EQ(after.cursor, (std::array<int, 2>{23, 43}));
  EXPECT_EQ(after.character(23, 43), 'q');
  EXPECT_TRUE(run.stdout_bytes.empty());
}

}  // namespace
