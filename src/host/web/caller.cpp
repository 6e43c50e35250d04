/*
 * Plays one browser session on a connected socket, and starts the web server whose front end hands
 * such sockets over. run_web_server raises the descriptor limit, then gives run_server a factory
 * for the front end, whose callback leads to run_web_caller. There the WebSocket handshake is
 * answered from the request already read, the machine runs over the link, and the way it ended
 * becomes an exit status and, where needed, a reason for the call.
 */
#include "host/web/caller.hpp"

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/caller/caller_control.hpp"
#include "host/ending_signals.hpp"
#include "host/exit_status.hpp"
#include "host/web/session.hpp"

namespace host::web {

namespace {

// Room for every connection the front end may hold, and the server's own
// descriptors besides, as far as the hard limit allows.
void make_room_for(const server::ServerSettings& server, const FrontEndSettings& front_end) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  // With 4096 connections and 100 callers this asks for 4096 + 200 + 64 = 4360 descriptors.
  const rlim_t wanted = static_cast<rlim_t>(front_end.connections.most) +
                        2 * static_cast<rlim_t>(server.max_callers) + 64;
  if (limit.rlim_cur >= wanted)
    return;
  // Only the soft limit moves, and no higher than the hard one; if the call fails, the old limit
  // stays.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int run_web_caller(int socket, const Request& request, server::Call* call,
                   const WebCallerSettings& settings) {
  // The signals that end the session in order, the page told the line
  // closed; a page gone is an error on a write, never the end of the process.
  const EndingSignals signals;
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stream(io);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // Asio must be told the protocol of a socket it did not open. A failed getsockname counts as
  // IPv4.
  const bool v6 = ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                  local.ss_family == AF_INET6;
  boost::system::error_code error;
  stream.assign(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), socket, error);
  if (error) {
    ::close(socket);
    // The stream never took the socket over, so it is closed by hand above; after a successful
    // assign the stream owns it.
    return exit_status::hung_up;
  }
  auto link = accept_session(io, std::move(stream), request);
  if (!link)
    return exit_status::hung_up;
  // This and the link are declared before the session that is given them, so both outlive it.
  caller::CallerControl control;
  WebSession session(
      *link, settings.clock,
      [call](int width, int height) {
        if (call)
          call->started("browser", "web", width, height);
      },
      control);
  session.set_limits(settings.limits);
  const machine::ProgramEnd end = run(session, {settings.vga_available, true}, {&session});
  if (call && end.status == exit_status::hung_up) {
    const std::string reason = session.end_reason();
    // A plain or unnamed close is reported as "hangup"; another reason, such as "stalled", goes
    // through as it is.
    call->ending(reason.empty() || reason == "closed" ? "hangup" : reason);
  } else if (call && !session.limits().reason().empty()) {
    call->ending(session.limits().reason());
  }
  return end.status;
}

int run_web_server(const server::ServerSettings& server, const WebCallerSettings& settings,
                   const FrontEndSettings& front_end) {
  server::ServerSettings web = server;
  web.refusal = http_refusal;
  make_room_for(server, front_end);
  return server::run_server(web, [&](boost::asio::io_context& io, server::Children& children) {
    // `settings` is held by reference down to the session's callback, so it must outlive the front
    // end.
    return std::make_unique<WebFrontEnd>(
        io, children, front_end, [&settings](server::Call& call, const Request& request) {
          return run_web_caller(call.socket(), request, &call, settings);
        });
  });
}

}  // namespace host::web
