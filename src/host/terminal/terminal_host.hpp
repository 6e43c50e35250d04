#pragma once
// The terminal host: the machine's screen on a terminal and its keys from
// that terminal's input, over a transport (the terminal the program runs
// in, or a caller's connection).

#include <string>
#include <string_view>
#include <vector>

#include "host/caller_pump.hpp"
#include "host/clocks.hpp"
#include "host/session_limits.hpp"
#include "host/terminal/colours.hpp"
#include "host/terminal/key_decoder.hpp"
#include "host/terminal/renderer.hpp"
#include "host/terminal/transport.hpp"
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

// A terminal that reads `profile`'s bytes and sends keys in `forms` (a BBS
// terminal: code page 437 and its key forms), on `io`, with what the
// process around it asks coming from `control`.
class TerminalHost : public CallerPump, public machine::EventListener {
 public:
  TerminalHost(Transport& io, SessionControl& control, OutputProfile profile, KeyForms forms,
               ClockKind clock);

  void start(machine::Machine& m) override;
  // A bell through the console output path rings the terminal's.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

 private:
  bool gone() const override { return io_.gone(); }
  void draw(const render::ScreenView& view, bool blink_on, bool redraw) override;
  // Decodes the bytes that came and types their keys.
  Input take_input(machine::Machine& m, int timeout_ms) override;
  // The terminal handed back below the cursor, then the goodbye.
  void farewell(std::string_view goodbye) override;
  // A code page 437 terminal blinks its cells itself.
  bool draws_blink() const override { return profile_.encoding == Encoding::utf8; }
  int input_deadline() const override;
  // A resize or a return from suspension redraws.
  void answer(const SignalRequests& r) override;
  void type(machine::Machine& m, machine::Key key);

  Transport& io_;
  OutputProfile profile_;
  Renderer renderer_;
  KeyDecoder decoder_;
  TerminalSize size_{};
  std::vector<machine::Key> keys_;
  std::string input_;
  // Whether the palette can be set is the transport's to say, at the first
  // picture in mode 19.
  bool palette_asked_ = false;
};

}  // namespace host::terminal
