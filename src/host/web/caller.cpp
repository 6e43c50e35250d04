#include "host/web/caller.hpp"

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/caller/caller_control.hpp"
#include "host/ending_signals.hpp"
#include "host/exit_status.hpp"
#include "host/web/server.hpp"
#include "host/web/session.hpp"

namespace host::web {

int run_web_caller(int socket, server::Call* call, const WebCallerSettings& settings) {
  // The signals that end the session in order, the page told the line
  // closed; a page gone is an error on a write, never the end of the process.
  const EndingSignals signals;
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stream(io);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  const bool v6 = ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                  local.ss_family == AF_INET6;
  boost::system::error_code error;
  stream.assign(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), socket, error);
  if (error) {
    ::close(socket);
    return exit_status::refused;
  }
  Admit admit;
  if (call)
    admit = [call] { return call->admit(); };
  auto link =
      serve_connection(io, std::move(stream), std::chrono::seconds(30), keep_alive_idle, admit);
  if (!link)
    return exit_status::success;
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
    call->ending(reason.empty() || reason == "closed" ? "hangup" : reason);
  } else if (call && !session.limits().reason().empty()) {
    call->ending(session.limits().reason());
  }
  return end.status;
}

int run_web_server(const server::ServerSettings& server, const WebCallerSettings& settings) {
  server::ServerSettings web = server;
  web.admit_on_request = true;
  web.refusal = http_refusal;
  return server::run_server(web, [&settings](server::Call& call) {
    return run_web_caller(call.socket(), &call, settings);
  });
}

}  // namespace host::web
