// The ending signals' rule on the terminal host, on a pseudo-terminal of its
// own at the title page: it ends in order, the terminal's modes given back.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/ending_signal_table.hpp"
#include "terminal_pty_run.hpp"

namespace {

class TerminalRun : public support::SignalledRun {
 public:
  explicit TerminalRun(const std::vector<int>& ignored) : run_({.ignored_signals = ignored}) {}
  pid_t pid() override { return run_.pid(); }
  void pump() override { run_.read_for(20); }
  support::RunEnd end() override {
    const pty_run::Ended ended = run_.wait_exit();
    if (ended.status)
      return {*ended.status, run_.modes_as_before()};
    return {ended.signal ? 128 + *ended.signal : -1, false};
  }

 private:
  pty_run::PtyRun run_;
};

TEST(TerminalSignals, TheEndingSignalsRule) {
  support::expect_the_ending_signal_rule(
      [](const std::vector<int>& ignored) { return std::make_unique<TerminalRun>(ignored); });
}

}  // namespace
