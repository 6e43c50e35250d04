#pragma once
// One browser caller in their own process: the page's session on the
// connection the web server's front end handed over, and `bmdinfo --web`,
// that front end over the callers' server.

#include "host/clocks.hpp"
#include "host/server/server.hpp"
#include "host/session_limits.hpp"
#include "host/web/front_end.hpp"
#include "host/web/server.hpp"

namespace host::web {

struct WebCallerSettings {
  ClockKind clock = ClockKind::real;
  bool vga_available = true;
  // A page's longest key wait without a key, and its longest session.
  SessionLimits limits;
};

// Takes the page's session on the connected `socket` (which it owns and
// closes), whose upgrade `request` has been read, and returns the process's
// exit status: the program's (129 when the page went away, or the
// WebSocket's handshake failed; 124 past a limit). With a `call`, the
// session is reported as started once the page has said its size
// ("browser", "web", its picture area's width and height; 0 0 at the end if
// it never said), and, where the status does not say it, why it ended.
int run_web_caller(int socket, const Request& request, server::Call* call,
                   const WebCallerSettings& settings = {});

// The web server: `bmdinfo --web`, its connections answered by the front
// end in the server's process, each page's session a caller's process under
// the server's limits and log; returns as run_server does.
int run_web_server(const server::ServerSettings& server, const WebCallerSettings& settings,
                   const FrontEndSettings& front_end = {});

}  // namespace host::web
