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
}

}  // namespace
