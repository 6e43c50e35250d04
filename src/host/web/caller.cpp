#include "host/web/caller.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/exit_status.hpp"
#include "host/web/server.hpp"
#include "host/web/session.hpp"

namespace host::web {

int run_web_caller(int socket, caller::Call* call, const WebCallerSettings& settings) {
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
  auto link = serve_connection(io, std::move(stream));
  if (!link)
    return 0;
  WebSession session(*link, settings.clock, [call](int width, int height) {
    if (call)
      call->started("browser", "web", width, height);
  });
  const machine::ProgramEnd end = run(session, {settings.vga_available, true}, {&session});
  if (call && end.status == exit_status::hung_up) {
    const std::string reason = session.end_reason();
    call->ending(reason.empty() || reason == "closed" ? "hangup" : reason);
  }
  return end.status;
}

}  // namespace host::web
