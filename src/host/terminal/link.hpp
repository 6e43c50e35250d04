#pragma once
// How a terminal session's bytes arrive and leave: the terminal the program
// runs in today, a caller's connection later. The session (frame, renderer,
// key decoder, blink, type-ahead) does not know which link it has.

#include <string>
#include <string_view>

#include "host/terminal/renderer.hpp"

namespace host::terminal {

// What the link's outside asked for since the last look.
struct SignalRequests {
  int end_status = 0;  // 130 SIGINT, 129 SIGHUP, 143 SIGTERM; 0 none
  bool resized = false;
  bool suspend = false;
  bool continued = false;
};

class Link {
 public:
  virtual ~Link() = default;

  // The size of the screen at the other end.
  virtual TerminalSize size() const = 0;
  // Waits up to `timeout_ms` (-1: without limit) for input or a signal and
  // appends what came to `bytes`. False when the other end has gone.
  virtual bool wait_for_input(int timeout_ms, std::string& bytes) = 0;
  // The whole of `bytes` in one go, unless the other end is gone.
  virtual void write(std::string_view bytes) = 0;
  // The program's redirected standard output.
  virtual void write_standard_output(std::string_view bytes) = 0;
  // The other end has gone: nothing more is written to it.
  virtual void mark_gone() = 0;
  virtual bool gone() const = 0;

  virtual SignalRequests take_signals() = 0;
  // Hands the screen back, as the suspend key asks, until the session goes on.
  virtual void suspend() = 0;
};

}  // namespace host::terminal
