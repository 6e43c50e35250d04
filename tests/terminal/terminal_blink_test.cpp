// The terminal's blinking cells: how long a key wait sleeps before it
// redraws them in their other phase.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace host::terminal
