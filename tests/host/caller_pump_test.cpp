// The session loop every host that pumps a far end shares, over a far end
// that types from a script and keeps what it was given to draw.

#include "host/caller_pump.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/exit_status.hpp"

namespace host {
namespace {

using namespace std::chrono_literals;

// What the outside asks: the end with `end_status` once it is set.
struct AskingControl : SessionControl {
  int end_status = 0;
  SignalRequests take_signals() override { return {.end_status = end_status}; }
};

class ScriptedFarEnd : public CallerPump {
 public:
  explicit ScriptedFarEnd(SessionControl& control = SessionControl::none())
      : CallerPump(control, ClockKind::virtual_clock) {}

  // Typed one a wait; once they are used up the far end hangs up.
  std::string keys;
  int deadline = -1;
  // The bottom row's characters of each picture, and each wait's timeout.
  std::vector<std::string> bottom_rows;
  std::vector<int> timeouts;
  std::optional<std::string> goodbye;

 private:
  bool gone() const override { return gone_; }
  void draw(const render::ScreenView& view, bool, bool) override {
    std::string row;
    for (int column = 1; column <= machine::text_columns; ++column)
      row += static_cast<char>(view.character({machine::text_rows, column}));
    row.erase(row.find_last_not_of(' ') + 1);
    bottom_rows.push_back(row);
  }
  Input take_input(machine::Machine& m, int timeout_ms) override {
    timeouts.push_back(timeout_ms);
    if (timeout_ms == 0)
      return Input::none;
    if (keys.empty()) {
      gone_ = true;
      return Input::gone;
    }
    m.type(machine::Key::single(static_cast<std::uint8_t>(keys.front())));
    keys.erase(0, 1);
    return Input::some;
  }
  void farewell(std::string_view text) override { goodbye = std::string(text); }
  int input_deadline() const override { return deadline; }

  bool gone_ = false;
};

void write_row(machine::Machine& m, int row, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    m.text.set_cell({row, static_cast<int>(i) + 1}, static_cast<std::uint8_t>(text[i]), 0x07);
}

// The warning shows over the bottom line only while the program waits for a
// key; the machine's own text stays as the program wrote it, and the next
// picture after the key shows it again.
TEST(CallerPump, TheWarningOfTheTimeLeftIsDrawnOverTheScreenOnlyInAKeyWait) {
  ScriptedFarEnd far;
  far.keys = "x";
  far.set_limits({std::nullopt, 90s});
  machine::Machine m(far);
  write_row(m, machine::text_rows, "[Press Enter]");
  far.start(m);
  far.key_wait(m, false);
  far.clock_read(m);
  const std::string warning = " Time is nearly up: 2 minutes left on Blackmarrowdelve.";
  EXPECT_EQ(far.bottom_rows, (std::vector<std::string>{"[Press Enter]", warning, "[Press Enter]"}));
  EXPECT_EQ(m.text.character({machine::text_rows, 1}), '[');
  EXPECT_TRUE(m.keyboard().has_code());
}

// Whatever ends the session, the program is asked to end with its status,
// and the host still says its goodbye at the end.
TEST(CallerPump, AFarEndGoneOrASignalEndsTheProgramWithItsStatus) {
  struct Case {
    const char* what;
    int signal_status;
    int status;
    std::size_t waits;
  };
  const Case cases[] = {{"a hang-up", 0, exit_status::hung_up, 1},
                        {"SIGTERM", exit_status::terminated, exit_status::terminated, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AskingControl control;
    control.end_status = c.signal_status;
    ScriptedFarEnd far(control);
    machine::Machine m(far);
    far.start(m);
    far.key_wait(m, false);
    ASSERT_TRUE(m.end_request());
    EXPECT_EQ(m.end_request()->status, c.status);
    EXPECT_EQ(far.timeouts.size(), c.waits);
    far.finish(m, *m.end_request());
    EXPECT_EQ(far.goodbye, std::optional<std::string>(""));
  }
}

// A key wait sleeps until the earliest of the idle limit and the host's own
// deadline; with neither it sleeps without limit.
TEST(CallerPump, AKeyWaitSleepsUntilTheEarliestOfTheLimitAndTheHostsDeadline) {
  struct Case {
    std::optional<std::chrono::milliseconds> idle;
    int deadline;
    int low, high;
  };
  const Case cases[] = {{std::nullopt, -1, -1, -1},
                        {std::nullopt, 40, 40, 40},
                        {5s, -1, 4900, 5000},
                        {5s, 40, 40, 40},
                        {20ms, 40, 0, 20}};
  for (const Case& c : cases) {
    ScriptedFarEnd far;
    far.keys = "x";
    far.deadline = c.deadline;
    far.set_limits({c.idle, std::nullopt});
    machine::Machine m(far);
    far.start(m);
    far.key_wait(m, false);
    ASSERT_FALSE(far.timeouts.empty());
    EXPECT_GE(far.timeouts.front(), c.low) << c.deadline;
    EXPECT_LE(far.timeouts.front(), c.high) << c.deadline;
  }
}

}  // namespace
}  // namespace host
