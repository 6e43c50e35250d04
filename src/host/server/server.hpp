#pragma once
// A server for callers: it listens, holds its callers to its limits (callers
// at once, and from one address), keeps its log, and gives each connection a
// process of its own after fork, so that callers are kept apart and the
// program's single thread is never shared. What a caller's process does with
// its connection is the function it is given; the server itself never reads
// from a caller.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/server/admission.hpp"
#include "host/server/listener.hpp"

namespace boost::asio {
class io_context;
}

namespace host::server {

class Children;

// Limits of the connections that are no caller (yet): in all, and from one
// address; and what the log calls a refusal under each.
struct OtherLimits {
  int most = 64;
  int most_per_address = 8;
  std::string refused = "max_callers";
  std::string refused_per_address = "max_per_address";
};

// Spawners for the cores this machine has: half of them, 1 to 4.
int default_spawners();

struct ServerSettings {
  ListenAddress address;
  int max_callers = 32;
  int max_per_address = 4;
  // The log, JSON Lines, appended to; "-": standard error.
  std::string log = "-";
  // The account the server and its callers' processes run as once it has
  // bound its port; needed when it is started as root.
  std::optional<std::string> user;
  // Not every connection need be a caller from its start (one that must
  // first say who it is): a connection's process asks to be admitted as a
  // caller when its session is about to begin, and only then do the limits
  // of callers apply. Until then it counts among the connections that are
  // no caller, held to `others`. (The web's front end holds its own such
  // connections in the server's process instead, to limits of its own.)
  bool admit_on_request = false;
  OtherLimits others;
  // What a connection refused as it is accepted is sent: `message`, framed
  // as its protocol needs (a line by default).
  std::function<std::string(std::string_view message)> refusal;
  // What the listen line says besides the address (an SSH server's host
  // key), name and text.
  std::vector<std::pair<std::string, std::string>> listen_details;
  // How many spawners fork the callers' processes beside the server (a
  // front end's callers excepted), so that callers who dial at once are
  // given theirs side by side; 0: the server forks each itself.
  int spawners = default_spawners();
};

// Runs in each caller's process; returns its exit status.
using CallerFunction = std::function<int(Call&)>;

// Listens, serves each caller in a process of their own, and returns 0 once
// SIGINT or SIGTERM has ended every session; 1 then if lines of the log could
// not be written (said on standard error, how many); 2, with a message on
// standard error, when it cannot start (no port to listen on, no log, no such
// user). SIGHUP opens the log's file again. The command line has checked the
// limits (at least 1 each) and that a server started as root has a user to
// run as.
int run_server(const ServerSettings& settings, const CallerFunction& serve_caller);

// What takes a server's connections in the server's own process, on its
// asio loop, for a server whose connections are not all callers: it answers
// those that are none itself, and hands each that becomes a caller to the
// server's children (`Children::take_caller`) once `Children::ask_for_line`
// has given it a line, or refuses it. Nothing it does may block the loop.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // A connection just accepted; a `starved` one is only to be refused.
  virtual void take(Connection connection) = 0;
  // The server stops: every connection it still holds is closed.
  virtual void stop() = 0;
};
// Makes the front end once the server listens, on the server's loop `io`.
using MakeFrontEnd =
    std::function<std::unique_ptr<FrontEnd>(boost::asio::io_context& io, Children& children)>;

// The same server with its connections taken by the front end `make` makes:
// the log, the limits of callers, the children and the signals as above.
int run_server(const ServerSettings& settings, const MakeFrontEnd& make);

}  // namespace host::server
