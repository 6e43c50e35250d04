#pragma once
// The terminal host: the machine's screen on a terminal and its keys from
// that terminal's input, over a link (today the terminal the program runs in).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/clocks.hpp"
#include "host/render/presenting.hpp"
#include "host/run.hpp"
#include "host/session_limits.hpp"
#include "host/terminal/colours.hpp"
#include "host/terminal/key_decoder.hpp"
#include "host/terminal/link.hpp"
#include "host/terminal/renderer.hpp"
#include "machine/machine.hpp"

namespace host::terminal {

struct TerminalSettings {
  ColourMode colours = ColourMode::indexed_256;
  bool vga_available = true;
  // The virtual clock moves only when the program spins on it, as headless:
  // the demo runs in a moment (for tests and measurements of its output).
  ClockKind clock = ClockKind::real;
  // The terminal is the fallback of a display that could not be opened, and
  // the message when there is no terminal either says so.
  bool no_display = false;
  // What the message when there is no terminal tells to do instead.
  std::string_view without_terminal = "run with --headless";
  // A door's caller in the local terminal has the limits of any caller.
  SessionLimits limits;
};

// A whole run in the terminal; returns the process exit status, 2 with a
// message on standard error when there is no terminal to run in.
int run_terminal(const TerminalSettings& settings);

// Milliseconds from `elapsed` (since the terminal showed the first page) to
// the next blink switch, or -1 when nothing blinks.
int ms_to_blink_change(bool blinking, std::chrono::milliseconds elapsed);

class TerminalHost : public Session, public machine::EventListener {
 public:
  TerminalHost(Link& io, ColourMode colours, ClockKind clock = ClockKind::real);
  // A terminal that reads `profile`'s bytes and sends keys in `forms` (a BBS
  // terminal: code page 437 and its key forms).
  TerminalHost(Link& io, OutputProfile profile, KeyForms forms, ClockKind clock);

  // The limits of a caller's session (status 124 past either, with a
  // goodbye line); the session's clock starts with the host.
  void set_limits(SessionLimits limits) { limits_.set_limits(limits); }
  const LimitWatch& limits() const { return limits_; }

  void start(machine::Machine& m) override;
  // The last picture, then the terminal handed back below the cursor.
  void finish(machine::Machine& m, const machine::ProgramEnd& end) override;

  void key_wait(machine::Machine& m, bool echo) override;
  void standard_output(machine::Machine& m, std::string_view bytes) override;
  void clock_read(machine::Machine& m) override;
  // A bell through the console output path rings the terminal's.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

 private:
  using Steady = std::chrono::steady_clock;

  // Wall time since the host started, which the key decoder's timeouts and
  // the blink phase go by (the machine's clock may be virtual).
  std::chrono::milliseconds elapsed() const;
  // `capped`: no more than about 60 pictures a second (at clock reads).
  void present(machine::Machine& m, bool capped);
  // Takes the signals' requests; a resize or a return from suspension redraws.
  void handle_signals(machine::Machine& m);
  // Waits for input up to `timeout_ms` and types what it decodes.
  void pump(machine::Machine& m, int timeout_ms);
  void type(machine::Machine& m, machine::Key key);

  Link& io_;
  OutputProfile profile_;
  Renderer renderer_;
  KeyDecoder decoder_;
  ClockDriver clock_;
  Steady::time_point started_ = Steady::now();
  Steady::time_point last_present_{};
  TerminalSize size_{};
  bool redraw_ = true;
  render::Shown shown_{};
  bool blinking_ = false;
  std::uint64_t blink_checked_version_ = UINT64_MAX;
  std::vector<machine::Key> keys_;
  std::string input_;
  LimitWatch limits_;
  bool in_key_wait_ = false;
  std::string warning_shown_;
};

}  // namespace host::terminal
