/*
 * Holds the web server's browser connections from their arrival until each HttpConnection reports
 * its end. take refuses a connection or registers and starts it; when its page asks for a session,
 * take_session asks the children for a line and either has the refusal sent or moves the socket to
 * a caller's process. Both ways lead back to ended. connections_ and counted_ change in step: take
 * adds to both and ended removes from both.
 */
#include "host/web/front_end.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "host/web/server.hpp"

namespace host::web {

using tcp = boost::asio::ip::tcp;

WebFrontEnd::WebFrontEnd(boost::asio::io_context& io, server::Children& children,
                         const FrontEndSettings& settings, RunSession run_session)
    : io_(io), children_(children), settings_(settings), run_session_(std::move(run_session)) {}

WebFrontEnd::~WebFrontEnd() {
  stop();
}

void WebFrontEnd::take(server::Connection connection) {
  const server::Peer& peer = connection.peer;
  if (connection.starved) {
    children_.refuse_for_want(connection.fd, peer, "out_of_descriptors");
    return;
  }
  // counted_ holds only connections still registered here, so a session already handed to a
  // caller's process no longer weighs on this limit.
  if (children_.refuse_over(settings_.connections, counted_, connection.fd, peer))
    return;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  const bool v6 = ::getsockname(connection.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                  local.ss_family == AF_INET6;
  boost::system::error_code error;
  tcp::socket socket(io_);
  socket.assign(v6 ? tcp::v6() : tcp::v4(), connection.fd, error);
  if (error) {
    ::close(connection.fd);
    return;
  }
  const std::uint64_t id = next_id_++;
  // Counted and registered before start, so that ended finds the entry however soon the connection
  // finishes.
  counted_.add(peer.host, +1);
  auto http = std::make_shared<HttpConnection>(
      std::move(socket), settings_.deadlines,
      [this, id, peer](tcp::socket& taken, const Request& request, SessionAnswer answer) {
        take_session(id, peer, taken, request, std::move(answer));
      },
      [this, id, host = peer.host] { ended(id, host); });
  connections_.emplace(id, http);
  http->start();
}

void WebFrontEnd::take_session(std::uint64_t id, const server::Peer& peer, tcp::socket& socket,
                               const Request& request, SessionAnswer answer) {
  children_.ask_for_line(peer.host, [this, id, peer, &socket, &request, answer = std::move(answer)](
                                        const char* reason, const std::string& message) {
    // The connection, with its socket and request, is there for as long as
    // it is among the connections.
    if (!connections_.count(id))
      return;
    if (reason) {
      children_.log_refused(peer, reason);
      answer(message);
      return;
    }
    boost::system::error_code error;
    // release gives up the descriptor without closing it, so the connection's own end cannot shut
    // the caller's line.
    const int fd = socket.release(error);
    if (error) {
      answer(server::Children::no_room_message());
      return;
    }
    // The caller's process has the request as it was read, in its own copy
    // of this one's memory.
    children_.take_caller(
        fd, peer, [this, &request](server::Call& call) { return run_session_(call, request); });
    // This comes last because it ends the connection: ended erases the entry, and `request` may go
    // with it. Nothing is sent to the page here, as the caller's process answers the handshake.
    answer(std::nullopt);
  });
}

void WebFrontEnd::ended(std::uint64_t id, const std::string& host) {
  connections_.erase(id);
  counted_.add(host, -1);
}

// close only cancels the pending work; ended is called later from the handlers, so the map does
// not change under this loop.
void WebFrontEnd::stop() {
  for (const auto& [id, connection] : connections_)
    connection->close();
}

}  // namespace host::web
