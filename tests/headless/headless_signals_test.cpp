// The ending signals' rule on a headless run as a process: into the demo on
// the real clock, a minute of mode 19 the signals come in.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/ending_signal_table.hpp"

namespace {

TEST(HeadlessSignals, TheEndingSignalsRule) {
  support::expect_the_ending_signal_rule([](const std::vector<int>& ignored) {
    return std::make_unique<support::ChildRun>(support::spawn_ignoring(
        {BMDINFO_PATH, "--headless", "--clock", "real", "--keys", "\\r\\r\\r\\r2\\r\\r\\r\\r\\r"},
        ignored, support::quiet_descriptors));
  });
}

}  // namespace
