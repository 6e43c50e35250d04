#pragma once
// The thin shell around the real terminal: its descriptor, modes, size,
// input and output, and the signals that concern it. Everything that decides
// what to draw or what a byte means lives elsewhere.

#include <stdexcept>
#include <string>
#include <string_view>

#include <signal.h>
#include <termios.h>

#include "host/terminal/renderer.hpp"

namespace host::terminal {

struct TerminalUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the signals asked for since the last look.
struct SignalRequests {
  int end_status = 0;  // 130 SIGINT, 129 SIGHUP, 143 SIGTERM; 0 none
  bool resized = false;
  bool suspend = false;
  bool continued = false;
};

// One at a time: the signal handlers and the crash path reach it through
// process-wide state.
class TerminalIo {
 public:
  // Opens the controlling terminal (or standard input or output when one of
  // them is a terminal and there is none), puts it in raw mode and takes
  // over the signals. Throws TerminalUnavailable when there is no terminal.
  TerminalIo();
  // Gives back the terminal's modes and the signals' old actions.
  ~TerminalIo();
  TerminalIo(const TerminalIo&) = delete;
  TerminalIo& operator=(const TerminalIo&) = delete;

  // Standard output is this terminal, not a redirection.
  bool stdout_is_terminal() const { return stdout_is_terminal_; }
  TerminalSize size() const;

  // Waits up to `timeout_ms` (-1: without limit) for input or a signal and
  // appends what came to `bytes`. False when the terminal has hung up.
  bool wait_for_input(int timeout_ms, std::string& bytes);
  // The whole of `bytes` to the terminal in one go, unless it is gone.
  void write(std::string_view bytes);
  // To the process's standard output; a closed pipe there is ignored.
  void write_standard_output(std::string_view bytes);
  // The terminal hung up: nothing more is written to it.
  void mark_gone();
  bool gone() const { return gone_; }

  SignalRequests take_signals();
  // Hands the terminal back, stops the process as the suspend key does, and
  // on continuing takes the terminal again.
  void suspend();
  // The modes the terminal had before, now (also run by the destructor).
  void restore_modes();

 private:
  void enter_raw();

  int fd_ = -1;
  bool stdout_is_terminal_ = false;
  bool stdout_writable_ = true;
  bool gone_ = false;
  bool raw_ = false;
  termios original_{};
  sigset_t blocked_{};
  sigset_t unblocked_{};
};

}  // namespace host::terminal
