#pragma once
// The thin shell around the real terminal: its descriptor, modes, size,
// input and output (the session's transport), and the signals that concern
// it and the process's standard output (its control). Everything that
// decides what to draw or what a byte means lives elsewhere.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <signal.h>
#include <termios.h>

#include "host/ending_signals.hpp"
#include "host/session_control.hpp"
#include "host/terminal/transport.hpp"

namespace host::terminal {

struct TerminalUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One at a time: the signal handlers and the crash path reach it through
// process-wide state.
class TerminalIo : public Transport, public SessionControl {
 public:
  // Opens the controlling terminal (or standard input or output when one of
  // them is a terminal and there is none), puts it in raw mode and takes
  // over the signals. Throws TerminalUnavailable when there is no terminal.
  TerminalIo();
  // Gives back the terminal's modes and the signals' old actions.
  ~TerminalIo() override;
  TerminalIo(const TerminalIo&) = delete;
  TerminalIo& operator=(const TerminalIo&) = delete;

  // Standard output is this terminal, not a redirection.
  bool stdout_is_terminal() const { return stdout_is_terminal_; }
  TerminalSize size() const override;

  bool wait_for_input(int timeout_ms, std::string& bytes) override;
  void write(std::string_view bytes) override;
  // To the process's standard output; a closed pipe there is ignored.
  void write_standard_output(std::string_view bytes) override;
  void mark_gone() override;
  bool gone() const override { return gone_; }

  // The signals: SIGINT, SIGHUP, SIGTERM (the first of them), SIGWINCH,
  // SIGTSTP and SIGCONT.
  SignalRequests take_signals() override;
  // Hands the terminal back, stops the process as the suspend key does, and
  // on continuing takes the terminal again.
  void suspend() override;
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
  // SIGINT, SIGTERM and SIGHUP by the rule every host shares; given back
  // after the terminal's own signals.
  std::optional<EndingSignals> ending_;
};

}  // namespace host::terminal
