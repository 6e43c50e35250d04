#pragma once
// One browser caller in their own process: the page's files on a
// connection that never asks for a WebSocket, the program on one that does.

#include "host/clocks.hpp"
#include "host/server/server.hpp"
#include "host/session_limits.hpp"

namespace host::web {

struct WebCallerSettings {
  ClockKind clock = ClockKind::real;
  bool vga_available = true;
  // A page's longest key wait without a key, and its longest session.
  SessionLimits limits;
};

// Serves the connected `socket` (which it owns and closes) and returns the
// process's exit status: 0 when only files were served (or the server did
// not admit another caller), else the program's (129 when the page went
// away, 124 past a limit). With a `call`, the WebSocket is accepted only once
// the server admits the caller, a session is reported as started once the
// page has said its size ("browser", "web", its picture area's width and
// height; 0 0 at the end if it never said), and, where the status does not
// say it, why it ended; a connection that only fetched files is reported as
// neither.
int run_web_caller(int socket, server::Call* call, const WebCallerSettings& settings = {});

// The web server: `bmdinfo --web`, one process a connection under the
// server's limits and log; returns as run_server does.
int run_web_server(const server::ServerSettings& server, const WebCallerSettings& settings);

}  // namespace host::web
