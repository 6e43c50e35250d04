#include <gtest/gtest.h>

#include "support/headless_run.hpp"

namespace {

// Title (two keys), banner (two), the menu's key, credits (two).
TEST(Flow, NineAtTheMenuEndsWithStatusZero) {
  const auto run = support::run_headless("\\r\\r\\r\\r9\\r\\r");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.key_waits().size(), 7u);
  EXPECT_EQ(run.reason(), "return");
  EXPECT_EQ(run.exit_event().at("status"), 0);
  EXPECT_EQ(run.events.front().at("event"), "start");
}

// Each choice: credits (two keys), its page, then the banner again, whose
// first key wait shows the banner page drawn after the page returned.
TEST(Flow, EveryChoiceComesBackToTheBannerAndMenu) {
  struct Choice {
    char digit;
    int page_keys;
  };
  const Choice choices[] = {{'1', 2}, {'2', 4}, {'3', 2}, {'4', 2},
                            {'5', 2}, {'6', 2}, {'7', 2}, {'8', 4}};
  for (const Choice& c : choices) {
    std::string keys = "\\r\\r\\r\\r";
    keys += c.digit;
    keys += "\\r\\r";
    for (int i = 0; i < c.page_keys; ++i)
      keys += "\\r";
    keys += "\\r\\r9\\r\\r";
    const auto run = support::run_headless(keys);
    EXPECT_EQ(run.status, 0) << c.digit;
    const auto waits = run.key_waits();
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(4 + 1 + 2 + c.page_keys + 2 + 1 + 2))
        << c.digit;
    // The second menu of the run shows what the first showed.
    const auto second = waits.at(static_cast<std::size_t>(4 + 1 + 2 + c.page_keys + 2));
    const auto first = waits.at(4);
    for (int row = 1; row <= 23; ++row) {
      EXPECT_EQ(second.text_at(row, 1, 63), first.text_at(row, 1, 63)) << c.digit << " " << row;
      for (int column = 1; column <= 63; ++column) {
        ASSERT_EQ(second.attribute(row, column), first.attribute(row, column)) << c.digit;
      }
    }
  }
}

TEST(Flow, BreakKeyAndExhaustedScriptEndWith130) {
  struct Case {
    const char* keys;
    const char* reason;
    std::size_t key_waits;
  };
  const Case cases[] = {
      {"\\r\\r\\r\\r{break}", "break", 5},
      {"\\r\\r\\r\\x03", "break", 4},
      {"\\r\\r\\r\\r5", "keys_exhausted", 6},
      {"", "keys_exhausted", 1},
  };
  for (const Case& c : cases) {
    const auto run = support::run_headless(c.keys);
    EXPECT_EQ(run.status, 130) << c.keys;
    EXPECT_EQ(run.reason(), c.reason) << c.keys;
    EXPECT_EQ(run.key_waits().size(), c.key_waits) << c.keys;
    // The screen is left as it was at the last key wait.
    EXPECT_EQ(run.exit_screen().cells, run.key_waits().back().cells) << c.keys;
  }
}

TEST(Flow, BreakIsNeverHandedToTheProgram) {
  const auto run = support::run_headless("\\r\\x03\\r");
  EXPECT_EQ(run.of("key").size(), 1u);
  EXPECT_EQ(run.reason(), "break");
}

TEST(Flow, StartEventTellsWhetherTheAdapterHasMode19) {
  EXPECT_EQ(support::run_headless("", {.vga_available = false}).events.front().at("vga"), false);
  EXPECT_EQ(support::run_headless("").events.front().at("vga"), true);
}

}  // namespace
