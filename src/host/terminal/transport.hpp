#pragma once
// What carries a terminal session's bytes: the terminal the program runs in,
// or a caller's connection. The session (frame, renderer, key decoder,
// blink, type-ahead) does not know which it has.

#include <string>
#include <string_view>

#include "host/terminal/renderer.hpp"

namespace host::terminal {

class Transport {
 public:
  virtual ~Transport() = default;

  // The size of the screen at the other end.
  virtual TerminalSize size() const = 0;
  // Waits up to `timeout_ms` (-1: without limit) for input or a signal and
  // appends what came to `bytes`. False when the other end has gone.
  virtual bool wait_for_input(int timeout_ms, std::string& bytes) = 0;
  // The whole of `bytes` in one go, unless the other end is gone.
  virtual void write(std::string_view bytes) = 0;
  // The other end has gone: nothing more is written to it.
  virtual void mark_gone() = 0;
  virtual bool gone() const = 0;
  // Whether the other end's screen changed its size or lost some of what it
  // was sent since the last look, so that all is drawn again.
  virtual bool take_redraw() { return false; }
  // Whether the other end's sixteen colours can be set, asked once the
  // first picture that would set them is to be drawn; false where the
  // transport cannot ask or the other end did not say.
  virtual bool palette_settable() { return false; }
};

}  // namespace host::terminal
