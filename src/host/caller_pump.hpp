#pragma once
// The session loop of every host that pumps a far end: the terminal the
// program runs in, a telnet caller or a door's, a browser page's. The host
// supplies its far end (to wait for input up to a deadline and type it, to
// draw a screen, to say whether it has gone) and the loop does the rest the
// same for all: the key wait's and the clock read's steps, the caller's time
// limits and the warning of the time left, and when the screen is drawn.
//
// Time is the steady clock's (std::chrono::steady_clock), which a host
// without one maps to its own monotonic clock; a far end whose wait a signal
// does not cut short keeps its waits short itself.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/clocks.hpp"
#include "host/render/presenting.hpp"
#include "host/run.hpp"
#include "host/session_control.hpp"
#include "host/session_limits.hpp"
#include "machine/machine.hpp"

namespace host {

// Milliseconds from `elapsed` (since the session showed its first page) to
// the next blink switch, or -1 when nothing blinks.
int ms_to_blink_change(bool blinking, std::chrono::milliseconds elapsed);

class CallerPump : public Session {
 public:
  // The limits of a caller's session (status 124 past either, with the
  // goodbye); the session's clock starts with the program.
  void set_limits(SessionLimits limits) { limits_.set_limits(limits); }
  const LimitWatch& limits() const { return limits_; }

  // The first picture, at once.
  void start(machine::Machine& m) override;
  // The last picture, then the host's goodbye (`farewell`).
  void finish(machine::Machine& m, const machine::ProgramEnd& end) override;

  // Draws the screen the program waits on (the warning of the time left
  // over its bottom line), then waits for the far end until a key is typed
  // or the program is to end: a signal, a hang-up, a limit.
  void key_wait(machine::Machine& m, bool echo) final;
  // The clock moves on; what came from the far end is typed, and the
  // screen drawn, no more than about 60 times a second on the real clock.
  void clock_read(machine::Machine& m) final;
  void standard_output(machine::Machine& m, std::string_view bytes) override;

 protected:
  using Steady = std::chrono::steady_clock;

  // What a wait for the far end brought.
  enum class Input { none, some, gone };

  CallerPump(SessionControl& control, ClockKind clock);

  // The far end has gone: nothing more is drawn.
  virtual bool gone() const = 0;
  // Brings the far end to `view`: blinking cells in the phase `blink_on`
  // where the host draws the blink; `redraw`: what it shows is unknown (the
  // start, a resize, a return from suspension).
  virtual void draw(const render::ScreenView& view, bool blink_on, bool redraw) = 0;
  // Waits up to `timeout_ms` (0: only a look, -1: without limit) for the far
  // end and types what came into the machine.
  virtual Input take_input(machine::Machine& m, int timeout_ms) = 0;
  // The program has ended and the last picture is drawn (unless the far end
  // has gone): `goodbye` is the caller's when a limit ended the session,
  // empty else.
  virtual void farewell(std::string_view goodbye) = 0;

  // Whether the host draws blinking cells itself, so that a key wait wakes
  // at each switch of the blink; a far end that blinks them by itself does not.
  virtual bool draws_blink() const { return false; }
  // Milliseconds until the host must look at its input again although none
  // came (a key's escape sequence complete by its timeout), -1 for never.
  virtual int input_deadline() const { return -1; }
  // What the outside asked for other than the end (the suspend key, a resize).
  virtual void answer(const SignalRequests&) {}
  // At every key wait, once the far end has been sent the screen the program
  // waits on.
  virtual void waiting(const machine::Machine&) {}

  // Since the session started: the blink phase and the key decoder's
  // timeouts go by it (the machine's clock may be virtual).
  std::chrono::milliseconds elapsed() const;
  SessionControl& control() { return control_; }
  // The next picture draws everything.
  void redraw() { redraw_ = true; }

 private:
  // `capped`: no more than about 60 pictures a second.
  void present(machine::Machine& m, bool capped);
  // Takes the outside's requests: the end, else what the host answers.
  void take_requests(machine::Machine& m);
  // Waits up to `timeout_ms` for the far end; a far end gone ends the
  // program as a hang-up.
  void pump(machine::Machine& m, int timeout_ms);

  SessionControl& control_;
  ClockDriver clock_;
  LimitWatch limits_;
  Steady::time_point started_ = Steady::now();
  Steady::time_point last_present_{};
  bool in_key_wait_ = false;
  bool redraw_ = true;
  render::Shown shown_{};
  std::string warning_shown_;
  bool blinking_ = false;
  std::uint64_t blink_checked_version_ = UINT64_MAX;
  // The text screen with the warning over it: the machine's own text is
  // never written.
  render::TextImage warned_{};
};

}  // namespace host
