#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "page_layout.hpp"

namespace {

using layout::between_blanks;
using layout::body;
using layout::made_of;
using layout::matching;
using layout::PageRun;
using layout::repeat;
using layout::text;

// The shaded frame: 72 columns of 0xB0 on rows 1 and 22, two on each side of
// rows 2 to 21, and the red-on-black prompt on row 24 below a blank row.
std::vector<PageRun> shaded_frame(std::initializer_list<PageRun> content) {
  std::vector<PageRun> runs = {
      {1, 1, 1, 72, 13, 0, text(repeat("░", 72))},
      {2, 21, 1, 2, 13, 0, text("░░")},
      {2, 21, 71, 72, 13, 0, text("░░")},
      {22, 22, 1, 72, 13, 0, text(repeat("░", 72))},
      layout::prompt(24, 4, 0),
  };
  runs.insert(runs.end(), content);
  return runs;
}

// " >> ", the maker's postal contact line in 60 columns, " << ".
const std::string contact_row = " >> * << ";

// Page 1 at key wait 8, page 2 at key wait 10.
constexpr std::size_t second_page = 2;

TEST(MakerScreen, FirstPageMatchesItsLayout) {
  const auto screen = layout::page_screen('8');
  layout::expect_page(
      screen, shaded_frame({
                  {2, 2, 3, 70, 14, 1,
                   text(" >>>> WHO AND WHAT IS 'Quorvel Software Production Systems' ?: <<<< ")},
                  {3, 3, 3, 70, 7, 0, text(between_blanks(repeat("=", 66)))},
                  {4, 8, 3, 70, 14, 5, body()},
                  {9, 9, 3, 70, 14, 5, text("")},
                  {10, 20, 3, 70, 14, 5, body()},
                  {21, 21, 3, 70, 14, 4, matching(contact_row)},
              }));
  EXPECT_EQ(screen.cursor, (std::array{24, 22}));
  EXPECT_EQ(screen.text_colour, 4);
}

TEST(MakerScreen, SecondPageStartsAtTheTopAndMatchesItsLayout) {
  const auto first = layout::page_screen('8');
  const auto screen = layout::page_screen('8', second_page);
  const std::vector<std::string> lettering = {"▄", "█", "▀", "▓"};
  layout::expect_page(screen,
                      shaded_frame({
                          // QUORVEL in block letters: tops in 0xDC, feet in 0xDF.
                          {2, 2, 3, 39, 14, 1, made_of({"▄"})},
                          {3, 6, 3, 39, 14, 1, made_of(lettering)},
                          {7, 7, 3, 39, 14, 1, made_of({"▀"})},
                          {2, 7, 40, 40, 14, 1, text("░")},
                          {8, 8, 3, 40, 14, 1, text(" ▓▓▓ SOFTWARE PRODUCTION SYSTEMS ▓▓▓ ░")},
                          {9, 9, 3, 40, 14, 1, text(repeat(" ", 37) + "░")},
                          {10, 10, 3, 40, 14, 1, text(repeat("░", 38))},
                          {2, 10, 41, 70, 14, 4, body()},
                          {11, 15, 3, 70, 10, 0, body()},
                          {16, 16, 3, 70, 10, 0, text("")},
                          {17, 20, 3, 70, 10, 0, body()},
                          {21, 21, 3, 70, 10, 4, matching(contact_row)},
                      }));
  EXPECT_EQ(screen.text_at(21, 3, 70), first.text_at(21, 3, 70));
  EXPECT_EQ(screen.cursor, (std::array{24, 22}));
}

// The red cells of each page: the contact row, and on page 2 the side column
// beside the blue block, rows 2 to 10, ending at column 70. The prompts are
// red on black.
TEST(MakerScreen, RedBackgroundsOnlyOnTheContactRowsAndTheSideColumn) {
  const auto is_red = [](const support::Screen& s, int row, int column) {
    return (s.attribute(row, column) >> 4 & 7) == 4;
  };
  const auto first = layout::page_screen('8');
  const auto second = layout::page_screen('8', second_page);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool contact = row == 21 && column >= 3 && column <= 70;
      const bool side = row >= 2 && row <= 10 && column >= 41 && column <= 70;
      EXPECT_EQ(is_red(first, row, column), contact)
          << "page 1, row " << row << ", column " << column;
      EXPECT_EQ(is_red(second, row, column), contact || side)
          << "page 2, row " << row << ", column " << column;
    }
  }
}

}  // namespace
