// The terminal's blinking cells: how long a key wait sleeps before it
// redraws them in their other phase.

#include <gtest/gtest.h>

#include <vector>

#include "host/terminal/terminal_host.hpp"

namespace host::terminal {
namespace {

using std::chrono::milliseconds;

// The VGA's 16 frames shown and 16 hidden at 70 a second: switches at 229,
// 458 and 686 ms after the first page.
TEST(TerminalBlink, AKeyWaitSleepsUntilTheNextSwitchOfTheVgasBlink) {
  struct Case {
    int elapsed_ms;
    int sleep_ms;
  };
  const Case cases[] = {{0, 229}, {1, 228}, {228, 1}, {229, 229}, {300, 158}, {685, 1}, {686, 229}};
  for (const Case& c : cases)
    EXPECT_EQ(ms_to_blink_change(true, milliseconds(c.elapsed_ms)), c.sleep_ms) << c.elapsed_ms;
}

TEST(TerminalBlink, NothingBlinkingNeverWakesAKeyWait) {
  EXPECT_EQ(ms_to_blink_change(false, milliseconds(0)), -1);
  EXPECT_EQ(ms_to_blink_change(false, milliseconds(228)), -1);
}

// A terminal that answers every wait with Enter and keeps how long each was to be.
class KeyLink : public Transport, public SessionControl {
 public:
  std::vector<int> timeouts;
  TerminalSize size() const override { return {}; }
  bool wait_for_input(int timeout_ms, std::string& bytes) override {
    timeouts.push_back(timeout_ms);
    bytes += '\r';
    return true;
  }
  void write(std::string_view) override {}
  void write_standard_output(std::string_view) override {}
  void mark_gone() override {}
  bool gone() const override { return false; }
  SignalRequests take_signals() override { return {}; }
  void suspend() override {}
};

TEST(TerminalBlink, OnlyATerminalThatCannotBlinkItselfIsWokenForIt) {
  struct Case {
    OutputProfile profile;
    bool woken;
  };
  const Case cases[] = {{OutputProfile::utf8(ColourMode::basic_16), true},
                        {OutputProfile::cp437(), false}};
  for (const Case& c : cases) {
    machine::Machine m;
    m.text.set_cell({1, 1}, 'B', machine::Attribute::make(12, 0, true));
    KeyLink link;
    TerminalHost host(link, link, c.profile, KeyForms::bbs, ClockKind::virtual_clock);
    host.start(m);
    host.key_wait(m, false);
    ASSERT_FALSE(link.timeouts.empty());
    EXPECT_EQ(link.timeouts.front() > 0, c.woken);
    EXPECT_EQ(link.timeouts.front() == -1, !c.woken);
  }
}

}  // namespace
}  // namespace host::terminal
