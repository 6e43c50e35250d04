/*
 * Runs the program headless and compares two of its full-screen pages with layouts written out by
 * hand. A layout is a list of rectangular runs with their colours and expected text, checked
 * against the screen saved at a given key wait. The tests also follow the keys from page to page,
 * so the positions of the waits in a run are part of what they rely on.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "page_layout.hpp"

namespace {

using layout::between_blanks;
using layout::body;
using layout::matching;
using layout::PageRun;
using layout::repeat;
using layout::text;

// Key waits 3 and 4 are the banner's, 6 and 7 the credits page's.
constexpr std::size_t banner_wait = 2;
// Indexes count from 0, so 5 is the sixth wait. Index 4, between the two pages, is the menu's.
constexpr std::size_t credits_wait = 5;

TEST(BannerPage, MatchesItsLayoutAtItsFirstKeyWait) {
  const std::string box_side = "│";
  const std::string equals = between_blanks(repeat("=", 52));
  const std::string shadowed_border = "░░" + repeat("▓", 5);
  // A run gives first and last row, first and last column, text colour, background and content.
  // Text meant for several rows is the same on each. Widths must add up: the equals rule is 52
  // signs and two blanks for columns 13 to 66, and the shadowed border 2 + 5 cells for columns 68
  // to 74.
  const std::vector<PageRun> runs = {
      // Rows 2 to 14 are indented by four blanks in the frame colour.
      {2, 14, 1, 4, 9, 0, text("    ")},
      {2, 3, 5, 74, 9, 0, text(repeat("▓", 70))},
      {4, 12, 5, 11, 9, 0, text(repeat("▓", 7))},
      {4, 4, 12, 67, 14, 0, text("┌" + repeat("─", 54) + "┐")},
      {4, 4, 68, 74, 9, 0, text(repeat("▓", 7))},
      {5, 11, 12, 12, 14, 0, text(box_side)},
      {5, 5, 13, 66, 10, 1, text(" Blackmarrowdelve BBS Information & Access Software!! ")},
      {6, 6, 13, 66, 8, 0, text(equals)},
      {7, 7, 13, 66, 15, 0, matching(" *Quorvel Software Productions* ")},
      {8, 8, 13, 66, 13, 0, body()},
      {9, 9, 13, 66, 13, 0, text(" Call Our BBS For The Latest Version Of This Software ")},
      {10, 10, 13, 66, 8, 0, text(equals)},
      {11, 11, 13, 66, 14, 4, body()},
      {5, 11, 67, 67, 14, 0, text(box_side)},
      {5, 12, 68, 74, 9, 0, text(shadowed_border)},
      {12, 12, 12, 67, 14, 0, text("└" + repeat("─", 54) + "┘")},
      {13, 13, 5, 74, 9, 0, text(repeat("▓", 9) + repeat("░", 56) + repeat("▓", 5))},
      {14, 14, 5, 74, 9, 0, text(repeat("▓", 70))},
  };
  const auto run = support::run_headless(layout::keys_to_page('1'));
  const auto waits = run.key_waits();
  // `at` throws when the run had fewer waits, so a program that ended early fails the test instead
  // of causing a read past the end.
  layout::expect_page(waits.at(banner_wait), runs);
  // The last row's two line feeds leave the text position on row 16.
  EXPECT_EQ(waits.at(banner_wait).position, (std::array{16, 1}));
  EXPECT_EQ(waits.at(banner_wait).cursor, (std::array{16, 1}));
  // No prompt: the first key leaves the banner as it was, the second brings the menu.
  EXPECT_EQ(waits.at(banner_wait + 1).cells, waits.at(banner_wait).cells);
  EXPECT_FALSE(run.of("key_wait").at(banner_wait + 1).at("echo").get<bool>());
  // Echo marks the menu's read; the banner's two waits take a key without showing it.
  EXPECT_TRUE(run.of("key_wait").at(banner_wait + 2).at("echo").get<bool>());
}

// Row r, columns first to last of the red checker: 0xB2 where r + c is odd.
std::string checker(int row, int first, int last) {
  // The parity uses screen coordinates, not the offset within the string, so pieces built
  // separately still join into one pattern. At column 2, row 1 has 1 + 2 = 3 and gets the dark
  // cell, while row 2 has 4 and gets the lighter one.
  std::string out;
  for (int column = first; column <= last; ++column)
    out += (row + column) % 2 == 1 ? "▓" : "▒";
  return out;
}

std::vector<PageRun> credits_layout() {
  // The frame spans columns 5 to 74. The checker border surrounds it, with full rows at 1 and 16
  // that hold 76 checker cells between two bars.
  std::vector<PageRun> runs = {
      {1, 1, 1, 78, 4, 0, text("│" + checker(1, 2, 77) + "│")},
      {2, 2, 5, 74, 14, 0, text("╔" + repeat("═", 68) + "╗")},
      {3, 4, 5, 7, 14, 0, text("║ >")},
      {3, 3, 8, 71, 2, 0, body()},
      {4, 4, 8, 71, 10, 0, body()},
      {3, 4, 72, 74, 14, 0, text("< ║")},
      {5, 5, 5, 6, 14, 0, text("╠═")},
      {5, 5, 7, 72, 14, 4, body()},
      {5, 5, 73, 74, 14, 0, text("═╣")},
      {6, 9, 5, 5, 14, 0, text("║")},
      {6, 9, 6, 73, 13, 0, body()},
      {6, 9, 74, 74, 14, 0, text("║")},
      {10, 10, 5, 74, 14, 0, text("║" + repeat(" ", 68) + "║")},
      {11, 14, 5, 5, 14, 0, text("║")},
      {11, 14, 6, 73, 9, 0, body()},
      {11, 14, 74, 74, 14, 0, text("║")},
      {15, 15, 5, 6, 14, 0, text("╚═")},
      // The notice opens with "> " and closes with " <".
      {15, 15, 7, 72, 14, 0, matching("> * <")},
      {15, 15, 73, 74, 14, 0, text("═╝")},
      {16, 16, 1, 78, 4, 0, text("│" + checker(16, 2, 77) + "│")},
  };
  // Rows 1 and 16 are already complete above, so just the rows between them need the left and
  // right strips.
  for (int row = 2; row <= 15; ++row) {
    runs.push_back({row, row, 1, 4, 4, 0, text("│" + checker(row, 2, 4))});
    runs.push_back({row, row, 75, 78, 4, 0, text(checker(row, 75, 77) + "│")});
  }
  return runs;
}

TEST(CreditsPage, MatchesItsLayoutAtItsFirstKeyWait) {
  // Choosing 1 also leads through the credits page, right after the menu's wait.
  const auto run = support::run_headless(layout::keys_to_page('1'));
  const auto waits = run.key_waits();
  layout::expect_page(waits.at(credits_wait), credits_layout());
  EXPECT_EQ(waits.at(credits_wait).cursor, (std::array{17, 1}));
  // The page's first key changes nothing on the screen; it just leads to the second wait.
  EXPECT_EQ(waits.at(credits_wait + 1).cells, waits.at(credits_wait).cells);
}

TEST(CreditsPage, StaysOnTheScreenWhenNineEndsTheProgram) {
  // Four returns pass the two waits before the banner and the banner's own two, 9 answers the
  // menu, and the last two returns are for the credits page.
  const auto run = support::run_headless("\\r\\r\\r\\r9\\r\\r");
  ASSERT_EQ(run.status, 0);
  const auto screen = run.exit_screen();
  layout::expect_page(screen, credits_layout());
  // Row 17 is the line below the checker's bottom row, so ending the program did not scroll the
  // page.
  EXPECT_EQ(screen.cursor[0], 17);
}

}  // namespace
