#pragma once
// A server for callers: an accept loop, the limits (callers at once, and
// from one address), the log, and one process per caller after fork, so that
// callers are kept apart and the program's single thread is never shared.
// What a caller's process does with its connection is the function it is
// given; the server itself never reads from a caller.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host::server {

struct ListenAddress {
  std::string host;  // empty: all addresses
  std::uint16_t port = 0;
};

// [HOST:]PORT: "2323", "127.0.0.1:2323", "localhost:23", "[::1]:2323".
std::optional<ListenAddress> parse_listen_address(std::string_view text);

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

// One caller, as their process sees it.
class Call {
 public:
  // `report_fd`: where the call reports to the server; with `admitted`
  // false, also where the server answers whether the caller is admitted.
  Call(int socket, int id, std::string address, int report_fd, bool admitted = true)
      : socket_(socket),
        id_(id),
        address_(std::move(address)),
        report_fd_(report_fd),
        admitted_(admitted) {}

  // The connected socket; the caller's process owns it.
  int socket() const { return socket_; }
  // The caller's number in the log; 0 for a connection that is no caller yet.
  int id() const { return id_; }
  const std::string& address() const { return address_; }

  // Asks the server to admit this connection as a caller, under the limits
  // of callers; empty when admitted (or admitted already), and the call has
  // its caller's number; else the message of the refusal, which the server
  // has logged.
  std::optional<std::string> admit();

  // The session has begun: the caller's terminal, the encoding chosen and the
  // window size, for the server's log.
  void started(std::string_view terminal, std::string_view encoding, int columns, int rows);
  // Why the session ends, where the exit status alone does not say
  // (idle and session_time both end with 124; stalled with 129).
  void ending(std::string_view reason);

 private:
  int socket_;
  int id_;
  std::string address_;
  int report_fd_;
  bool admitted_;
};

// Runs in each caller's process; returns its exit status.
using CallerFunction = std::function<int(Call&)>;

// Listens, serves each caller in a process of their own, and returns 0 once
// SIGINT or SIGTERM has ended every session; 1 then if lines of the log could
// not be written (said on standard error, how many); 2, with a message on
// standard error, when it cannot start (no port to listen on, no log, root
// without a user to run as).
int run_server(const ServerSettings& settings, const CallerFunction& serve_caller);

}  // namespace host::server
