#pragma once
// What the process around a session asks of it, apart from what its far end
// sends: to end (a signal), to hand the screen back for a while (the suspend
// key), and the program's redirected standard output. The terminal the
// program runs in has all of these; a caller's process only the signals that
// end it; a page in a browser tab none.

#include <string_view>

namespace host {

// What the outside asked for since the last look.
struct SignalRequests {
  int end_status = 0;  // 130 SIGINT, 129 SIGHUP, 143 SIGTERM; 0 none
  bool resized = false;
  bool suspend = false;
  bool continued = false;
};

class SessionControl {
 public:
  virtual ~SessionControl() = default;

  virtual SignalRequests take_signals() = 0;
  // Hands the screen back, as the suspend key asks, until the session goes on.
  virtual void suspend() {}
  // The program's redirected standard output; where the screen is the
  // console's only output (a caller's, a page's) there is none.
  virtual void write_standard_output(std::string_view) {}

  // A session nothing outside asks anything of.
  static SessionControl& none();
};

}  // namespace host
