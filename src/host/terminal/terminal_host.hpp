#pragma once
// The terminal host: the machine's screen in the terminal the program runs
// in, its keys from that terminal's input.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/clocks.hpp"
#include "host/terminal/colours.hpp"
#include "host/terminal/key_decoder.hpp"
#include "host/terminal/renderer.hpp"
#include "host/terminal/terminal_io.hpp"
#include "machine/machine.hpp"

namespace host::terminal {

struct TerminalSettings {
  ColourMode colours = ColourMode::indexed_256;
  bool vga_available = true;
  // Time moves only when the program spins on the clock, as headless: the
  // demo runs in a moment (for tests and measurements of its output).
  bool virtual_clock = false;
  // The terminal is the fallback of a display that could not be opened, and
  // the message when there is no terminal either says so.
  bool no_display = false;
};

// A whole run in the terminal; returns the process exit status, 2 with a
// message on standard error when there is no terminal to run in.
int run_terminal(const TerminalSettings& settings);

class TerminalHost : public machine::Host {
 public:
  TerminalHost(TerminalIo& io, ColourMode colours, bool virtual_clock = false);

  void start(machine::Machine& m);
  // The last picture, then the terminal handed back below the cursor.
  void finish(machine::Machine& m);

  void key_wait(machine::Machine& m, bool echo) override;
  void standard_output(machine::Machine& m, std::string_view bytes) override;
  void bell(machine::Machine& m) override;
  void clock_read(machine::Machine& m) override;

 private:
  using Steady = std::chrono::steady_clock;
  // What a picture was made from; the same again means nothing to redraw.
  struct Shown {
    std::uint64_t text_version = 0;
    machine::Position cursor;
    machine::VideoMode mode = machine::VideoMode::text;
    std::uint64_t pixels_version = 0;
    std::uint64_t palette_version = 0;
    bool blink_shown = true;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  std::int64_t now_ms() const;
  bool blink_shown() const;
  // Milliseconds to the next blink change, or -1 when nothing blinks.
  int ms_to_blink_change() const;
  // `capped`: no more than about 60 pictures a second (at clock reads).
  void present(machine::Machine& m, bool capped);
  // Takes the signals' requests; a resize or a return from suspension redraws.
  void handle_signals(machine::Machine& m);
  // Waits for input up to `timeout_ms` and types what it decodes.
  void pump(machine::Machine& m, int timeout_ms);
  void type(machine::Machine& m, machine::Key key);

  TerminalIo& io_;
  ColourMode colours_;
  Renderer renderer_;
  KeyDecoder decoder_;
  bool virtual_clock_;
  RealClock clock_;
  VirtualClock virtual_;
  Steady::time_point started_ = Steady::now();
  Steady::time_point last_present_{};
  TerminalSize size_{};
  bool redraw_ = true;
  Shown shown_{};
  bool blinking_ = false;
  std::uint64_t blink_checked_version_ = UINT64_MAX;
  std::vector<machine::Key> keys_;
  std::string input_;
};

}  // namespace host::terminal
