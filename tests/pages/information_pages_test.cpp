/*
 * Checks the screen of each information page at the moment it first waits for a key. One function
 * per page builds the expected layout as a list of runs, and three of them share a helper that
 * draws the shadowed panel around their own content. A parameterised test brings up each page by
 * its menu digit, compares the screen with the layout and checks the cursor and colours left by
 * the prompt. Two further tests look at the file areas' colour bands and the chat page's wording
 * directly.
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

// 47 signs and a blank at either end fill the 49 columns from 5 to 53, the inside of the panel.
const std::string separator49 = between_blanks(repeat("=", 47));

// A 57-column shadowed panel whose content rows are 2 to `last_content_row`:
// solid right border on the first content row, the shadow's right edge in
// column 54 below it, its foot from column 7 to 54; then the page's own runs.
std::vector<PageRun> shadowed_panel(int last_content_row, std::initializer_list<PageRun> content) {
  // With content down to row 17, the shadow's foot is row 18 and the bottom border row 19. The
  // three pages built this way put their prompt two rows below that, at the last content row plus
  // 4. The helper fills columns 1 to 4 and 54 to 57 of the content rows; columns 5 to 53 are for
  // the caller's runs.
  const int shadow_row = last_content_row + 1;
  const int bottom_row = last_content_row + 2;
  std::vector<PageRun> runs = {
      {1, 1, 1, 57, 9, 0, text(repeat("▓", 57))},
      {2, last_content_row, 1, 4, 9, 0, text("▓▓▓▓")},
      {2, 2, 54, 57, 9, 0, text("▓▓▓▓")},
      {3, last_content_row, 54, 57, 9, 0, text("░▓▓▓")},
      {shadow_row, shadow_row, 1, 57, 9, 0,
       text(repeat("▓", 6) + repeat("░", 48) + repeat("▓", 3))},
      {bottom_row, bottom_row, 1, 57, 9, 0, text(repeat("▓", 57))},
  };
  runs.insert(runs.end(), content);
  return runs;
}

std::vector<PageRun> membership_layout() {
  return shadowed_panel(
      17, {
              {2, 4, 5, 53, 13, 0, body()},
              // The fourth line gives the dial-up number, in the range kept for fiction.
              {5, 5, 5, 53, 13, 0, matching(" *(###) 555-01##* ")},
              {6, 8, 5, 53, 13, 0, body()},
              {9, 9, 5, 53, 8, 0, text(separator49)},
              {10, 17, 5, 53, 10, 0, body()},
              layout::prompt(21, 14, 4),
          });
}

std::vector<PageRun> topics_layout() {
  // The page is 67 columns wide, with a blank at each end of rows 1 and 7: 5 + 57 + 5 cells in the
  // first and 65 + 2 in the last.
  return {
      {1, 1, 1, 5, 9, 0, text(" ▓▓▓▓")},
      {1, 1, 6, 62, 10, 4, text(" Post Topics/Conferences Available Online Our Kewl BBS!: ")},
      {1, 1, 63, 67, 9, 0, text("▓▓▓▓ ")},
      {2, 6, 1, 67, 14, 1, body()},
      {7, 7, 1, 67, 9, 0, text(between_blanks(repeat("▓", 65)))},
      layout::prompt(8, 14, 4),
  };
}

// Rows 2 to 11 are a left cell, the separator in column 39 and a right cell,
// on magenta for even rows and blue for odd ones.
std::vector<PageRun> file_areas_layout() {
  // Nine labels for rows 2 to 10, found by `row - 2`. Row 11's label is matched by a pattern
  // instead.
  const char* labels[] = {
      " MAIN: FREE files to all",
      " QUORVEL: Quorvel Software FREE Files",
      " UNSORTED: All kinds of software",
      " UTILS: DOS & Windows utils",
      " GAMES: All kinds of Games",
      " VIRTUAL: Virtual Reality Stuff",
      " DEMOS: All kinds of demos",
      " SAVERS: screen savers",
      " (MORE)",
  };
  // The heading row is 19 + 29 + 21 = 69 columns. In row 12 the leading blank and 37 crosses put
  // the shaded cell in column 39, right below the separators.
  std::vector<PageRun> runs = {
      {1, 1, 1, 19, 9, 0, text(repeat("▓", 19))},
      {1, 1, 20, 48, 14, 4, text(" Blackmarrowdelve File Areas ")},
      {1, 1, 49, 69, 9, 0, text(repeat("▓", 21))},
      // The last label ends with an 8-character tag in brackets.
      {11, 11, 1, 38, 14, 1, matching(" CODE: Source code [??????]*")},
      {12, 12, 1, 69, 14, 5, text(between_blanks(repeat("┼", 37) + "░" + repeat("┼", 29)))},
      {13, 13, 1, 69, 14, 1,
       text(" Call our BBS for the most current file areas as they grow monthly!! ")},
      {14, 14, 1, 69, 14, 5,
       text(" We offer MANY more file areas then whats listed here so call today! ")},
      {15, 15, 1, 69, 9, 0, text(repeat("▓", 69))},
      layout::prompt(17, 14, 4),
  };
  for (int row = 2; row <= 11; ++row) {
    const int background = row % 2 == 0 ? 5 : 1;
    // Without this test row 11 would read `labels[9]`, one past the end of the array.
    if (row <= 10)
      runs.push_back({row, row, 1, 38, 14, background, text(labels[row - 2])});
    runs.push_back({row, row, 39, 39, 14, background, text("┼")});
    // Row 6 has a rule in its right cell: 28 signs and two blanks fill columns 40 to 69.
    runs.push_back({row, row, 40, 69, 14, background,
                    row == 6 ? text(between_blanks(repeat("=", 28))) : body()});
  }
  return runs;
}

std::vector<PageRun> chat_layout() {
  // 1 + 73 + 1 = 75 columns, so the shaded corners sit above and below the side bars in columns 1
  // and 75.
  const std::string edge = "░" + repeat("─", 73) + "░";
  return {
      {1, 1, 1, 75, 9, 0, text(edge)}, {2, 6, 1, 1, 9, 0, text("│")},   {2, 6, 2, 74, 9, 0, body()},
      {2, 6, 75, 75, 9, 0, text("│")}, {7, 7, 1, 75, 9, 0, text(edge)}, layout::prompt(8, 14, 4),
  };
}

std::vector<PageRun> doors_layout() {
  // Content ends at row 7, so the panel's foot takes rows 8 and 9 and the prompt stands on row 11.
  return shadowed_panel(
      7, {
             {2, 2, 5, 53, 10, 4, text(" : DOORS, CONTESTS AND OTHER FEATURES ONLINE!! : ")},
             {3, 3, 5, 53, 7, 0, text(separator49)},
             {4, 7, 5, 53, 10, 5, body()},
             layout::prompt(11, 14, 4),
         });
}

std::vector<PageRun> coming_soon_layout() {
  return shadowed_panel(
      11, {
              {2, 2, 5, 53, 10, 4, text(" : COMING SOON ONLINE BLACKMARROWDELVE BBS.... : ")},
              {3, 3, 5, 53, 7, 0, text(separator49)},
              {4, 11, 5, 53, 10, 5, body()},
              layout::prompt(15, 14, 4),
          });
}

// `digit` is the menu key that opens the page, and `prompt_row` is the row where the cursor must
// wait.
struct PageCase {
  const char* name;
  char digit;
  std::vector<PageRun> runs;
  int prompt_row;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `PageCase`. Without it a failure would print the parameter as raw bytes.
void PrintTo(const PageCase& page, std::ostream* out) {
  *out << page.name;
}

class InformationPage : public testing::TestWithParam<PageCase> {};

TEST_P(InformationPage, MatchesItsLayoutAtItsFirstKeyWait) {
  const PageCase& page = GetParam();
  const auto screen = layout::page_screen(page.digit);
  layout::expect_page(screen, page.runs);
  // The six pages share column 22, so just the row differs from case to case.
  EXPECT_EQ(screen.cursor, (std::array{page.prompt_row, 22}));
  // The prompt leaves the background at 0 and the text colour yellow.
  EXPECT_EQ(screen.background, 0);
  EXPECT_EQ(screen.text_colour, 14);
}

// The prompt's row appears here and again in the page's layout function; a page whose prompt moves
// needs both changed.
INSTANTIATE_TEST_SUITE_P(Pages, InformationPage,
                         testing::Values(PageCase{"Membership", '1', membership_layout(), 21},
                                         PageCase{"Topics", '3', topics_layout(), 8},
                                         PageCase{"FileAreas", '4', file_areas_layout(), 17},
                                         PageCase{"Chat", '5', chat_layout(), 8},
                                         PageCase{"Doors", '6', doors_layout(), 11},
                                         PageCase{"ComingSoon", '7', coming_soon_layout(), 15}),
                         [](const testing::TestParamInfo<PageCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, hence `FileAreas` without a space.
                           return std::string(param.param.name);
                         });

// Rows 2 to 14 alternate magenta and blue, each band ending exactly at column
// 69; the column separators and the rule's shaded cell line up in column 39.
TEST(FileAreasPage, BandsAlternateFromMagentaAndEndAtColumn69) {
  const auto screen = layout::page_screen('4');
  for (int row = 2; row <= 14; ++row) {
    const int background = row % 2 == 0 ? 5 : 1;
    for (int column = 1; column <= 69; ++column) {
      // The shift binds tighter than the bar, so magenta gives 5 << 4 | 14 = 0x5E and blue 0x1E.
      ASSERT_EQ(screen.attribute(row, column), background << 4 | 14)
          << "row " << row << ", column " << column;
    }
    // 0x70 keeps the background bits alone. Column 70 must be black there, whatever its text
    // colour, or a band would run one cell too far.
    EXPECT_EQ(screen.attribute(row, 70) & 0x70, 0) << "row " << row;
  }
  for (int row = 2; row <= 11; ++row)
    EXPECT_EQ(screen.text_at(row, 39, 39), "┼") << "row " << row;
  EXPECT_EQ(screen.text_at(12, 39, 39), "░");
}

TEST(ChatPage, NamesTheChatFunctionOfTheBoardsMenu) {
  const auto screen = layout::page_screen('5');
  std::string box;
  // Columns 3 to 73 leave out the side bars, and the blank after each row keeps the last word of
  // one from running into the first of the next.
  for (int row = 2; row <= 6; ++row)
    box += screen.text_at(row, 3, 73) + " ";
  EXPECT_NE(box.find("Chat With SysOp"), std::string::npos) << box;
}

}  // namespace
