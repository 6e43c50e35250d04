#pragma once
// A server for callers: it listens, holds its callers to its limits (callers
// at once, and from one address), keeps its log, and gives each connection a
// process of its own after fork, so that callers are kept apart and the
// program's single thread is never shared. What a caller's process does with
// its connection is the function it is given; the server itself never reads
// from a caller.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/server/admission.hpp"
#include "host/server/listener.hpp"

namespace host::server {

struct ServerSettings {
  ListenAddress address;
  int max_callers = 32;
  int max_per_address = 4;
  // The log, JSON Lines, appended to; "-": standard error.
  std::string log = "-";
  // The account the server and its callers' processes run as once it has
  // bound its port; needed when it is started as root.
  std::optional<std::string> user;
  // Not every connection is a caller (a browser fetches the page's files on
  // connections of their own): a connection's process asks to be admitted
  // as a caller when its session is about to begin, and only then do the
  // limits of callers apply. Until then it counts among the connections
  // that are no caller, of which one address may hold
  // `max_other_per_address` and the server `max_other`.
  bool admit_on_request = false;
  int max_other_per_address = 8;
  int max_other = 64;
  // What a connection refused as it is accepted is sent: `message`, framed
  // as its protocol needs (a line by default).
  std::function<std::string(std::string_view message)> refusal;
};

// Runs in each caller's process; returns its exit status.
using CallerFunction = std::function<int(Call&)>;

// Listens, serves each caller in a process of their own, and returns 0 once
// SIGINT or SIGTERM has ended every session; 1 then if lines of the log could
// not be written (said on standard error, how many); 2, with a message on
// standard error, when it cannot start (no port to listen on, no log, no such
// user). The command line has checked the limits (at least 1 each) and that a
// server started as root has a user to run as.
int run_server(const ServerSettings& settings, const CallerFunction& serve_caller);

}  // namespace host::server
