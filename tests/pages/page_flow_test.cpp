#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_layout.hpp"

namespace {

std::string enters(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "\\r";
  return out;
}

// Stdout written between key wait `n` (counted from 1) and the next.
std::string stdout_after(const support::Run& run, int n) {
  std::string out;
  for (const auto& event : run.after_key_wait(n)) {
    if (event.at("event") == "stdout")
      out += event.at("data").get<std::string>();
  }
  return out;
}

struct Choice {
  char digit;
  int page_keys;
};

void PrintTo(const Choice& choice, std::ostream* out) {
  *out << "digit " << choice.digit;
}

class EveryChoice : public testing::TestWithParam<Choice> {};

// Title, then twice the chosen digit and once 9: each pass is the banner (two
// keys), the menu (one key, echoed), the credits page (two keys), the page.
TEST_P(EveryChoice, PassesBannerMenuCreditsAndPageTwiceAlike) {
  const auto [digit, page_keys] = GetParam();
  const std::string pass = enters(2) + digit + enters(2) + enters(page_keys);
  const auto run = support::run_headless(enters(2) + pass + pass + enters(2) + "9" + enters(2));
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.reason(), "return");

  const int pass_waits = 5 + page_keys;
  const auto waits = run.of("key_wait");
  const auto screens = run.key_waits();
  ASSERT_EQ(waits.size(), static_cast<std::size_t>(2 + 2 * pass_waits + 5));

  for (int p = 0; p < 3; ++p) {
    const int banner = 2 + p * pass_waits;  // index from 0
    for (int i = 0; i < (p < 2 ? pass_waits : 5); ++i) {
      const bool menu = i == 2;
      EXPECT_EQ(waits.at(banner + i).at("echo").get<bool>(), menu)
          << "pass " << p << ", wait " << i;
    }
    // The banner comes back unchanged after the page, from row 1.
    EXPECT_EQ(screens.at(banner).text, screens.at(2).text) << "pass " << p;
  }

  for (int i = 0; i < page_keys; ++i) {
    const int first = 2 + 5 + i;
    const int second = first + pass_waits;
    EXPECT_EQ(screens.at(first).cells, screens.at(second).cells) << "page wait " << i;
    EXPECT_EQ(screens.at(first).cursor, screens.at(second).cursor) << "page wait " << i;
    // Each page's second key ends it with the two line feeds; no other key
    // on the page writes anything.
    const int n = first + 1;  // counted from 1
    EXPECT_EQ(stdout_after(run, n), i % 2 == 1 ? "\r\n\r\n" : "") << "page wait " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryChoice,
                         testing::Values(Choice{'1', 2}, Choice{'3', 2}, Choice{'4', 2},
                                         Choice{'5', 2}, Choice{'6', 2}, Choice{'7', 2},
                                         Choice{'8', 4}),
                         [](const testing::TestParamInfo<Choice>& param) {
                           return std::string("Digit") + param.param.digit;
                         });

// One key with two codes ends a page's wait on its own; one Enter does not.
TEST(PageWait, OneExtendedKeyLeavesAPageOneEnterDoesNot) {
  const auto run = support::run_headless(layout::keys_to_page('6') + "{down}");
  const auto screens = run.key_waits();
  ASSERT_GE(screens.size(), layout::first_page_wait + 3);
  EXPECT_EQ(screens.at(layout::first_page_wait + 1).cells,
            screens.at(layout::first_page_wait).cells);
  // The next wait after the two codes is the banner's.
  EXPECT_EQ(screens.at(layout::first_page_wait + 2).text, screens.at(2).text);
}

}  // namespace
