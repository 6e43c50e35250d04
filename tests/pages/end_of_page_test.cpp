// After an information page the screen is blank and black and the text
// position is back at row 1, column 1, which no key wait of a whole run can
// show: the banner draws before the next one. So the page routines run here on
// a machine of their own.

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "machine/machine.hpp"
#include "pages/pages.hpp"

namespace {

class StandardOutput : public machine::Host {
 public:
  void standard_output(machine::Machine&, std::string_view bytes) override { written += bytes; }
  std::string written;
};

struct PageEnd {
  const char* name;
  void (*show)(console::Console&);
  int keys;
  int text_colour;
};

void PrintTo(const PageEnd& page, std::ostream* out) {
  *out << page.name;
}

class InformationPageEnd : public testing::TestWithParam<PageEnd> {};

TEST_P(InformationPageEnd, LeavesTheScreenBlankAndBlackAtRowOne) {
  const PageEnd& page = GetParam();
  StandardOutput out;
  machine::Machine m(out);
  for (int i = 0; i < page.keys; ++i)
    ASSERT_TRUE(m.type(machine::Key::single('\r')));
  console::Console con(m);

  page.show(con);  // reading a key more than queued would end the program here

  EXPECT_FALSE(m.keyboard().has_code()) << "a key was left unread";
  for (int row = 1; row <= machine::text_rows; ++row) {
    for (int column = 1; column <= machine::text_columns; ++column) {
      const machine::Position p{row, column};
      ASSERT_EQ(m.text.character(p), ' ') << "row " << row << ", column " << column;
      ASSERT_EQ(machine::Attribute::background(m.text.attribute(p)), 0)
          << "row " << row << ", column " << column;
    }
  }
  EXPECT_EQ(m.console.position, (machine::Position{1, 1}));
  EXPECT_EQ(m.console.background, 0);
  EXPECT_EQ(m.console.text_colour, page.text_colour);
  std::string line_feeds;
  for (int i = 0; i < page.keys / 2; ++i)
    line_feeds += "\r\n\r\n";
  EXPECT_EQ(out.written, line_feeds);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, InformationPageEnd,
    testing::Values(PageEnd{"Membership", pages::show_membership_screen, 2, 14},
                    PageEnd{"Topics", pages::show_topics_screen, 2, 14},
                    PageEnd{"FileAreas", pages::show_file_areas_screen, 2, 14},
                    PageEnd{"Chat", pages::show_chat_screen, 2, 14},
                    PageEnd{"Doors", pages::show_doors_screen, 2, 14},
                    PageEnd{"ComingSoon", pages::show_coming_soon_screen, 2, 14},
                    PageEnd{"Maker", pages::show_about_screen, 4, 4}),
    [](const testing::TestParamInfo<PageEnd>& param) { return std::string(param.param.name); });

}  // namespace
