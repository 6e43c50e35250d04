#pragma once
// One browser caller in their own process: the page's files on a
// connection that never asks for a WebSocket, the program on one that does.

#include "host/caller/server.hpp"
#include "host/clocks.hpp"

namespace host::web {

struct WebCallerSettings {
  ClockKind clock = ClockKind::real;
  bool vga_available = true;
};

// Serves the connected `socket` (which it owns and closes) and returns the
// process's exit status: 0 when only files were served, else the program's
// (129 when the page went away). With a `call`, a session is reported as
// started once the page has said its size ("browser", "web", its picture
// area's width and height; 0 0 at the end if it never said) and, when the
// page went, with why it ended; a connection that only fetched files is
// reported as neither.
int run_web_caller(int socket, caller::Call* call, const WebCallerSettings& settings = {});

}  // namespace host::web
