#pragma once
// One browser's connection to the web server: its requests for the page's
// files answered, and its WebSocket at /session as the link a session draws
// and reads keys through.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/web/page_transport.hpp"
#include "host/web/protocol.hpp"

namespace host::web {

using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Only the page itself may script it: its own script, its own style, its own
// WebSocket, no frames around it.
inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Whether `origin` is the page's own, served under `host` (the Host header),
// directly or through a proxy that adds TLS.
bool own_origin(std::string_view origin, std::string_view host);

// The WebSocket a session talks to its page through. Sending and waiting run
// on the connection's own io_context, on the program's one thread.
class WebLink : public PageTransport {
 public:
  WebLink(boost::asio::io_context& io, std::unique_ptr<WebSocketStream> ws);
  ~WebLink() override;

  bool open() const override { return open_; }
  const std::string& end_reason() const override { return end_reason_; }

  // A page that has not taken a message within `timeout` ends the link.
  void send(const Message& message, std::chrono::milliseconds timeout);
  void send(const Message& message) override { send(message, std::chrono::seconds(30)); }
  std::optional<PageMessage> receive(std::chrono::milliseconds wait) override;
  void close(std::string_view reason) override;

 private:
  void end(std::string reason);

  boost::asio::io_context& io_;
  std::unique_ptr<WebSocketStream> ws_;
  boost::beast::flat_buffer in_;
  bool reading_ = false;
  bool read_done_ = false;
  boost::beast::error_code read_error_;
  bool open_ = true;
  std::string end_reason_;
};

// Answers one browser connection: the page's files by GET (every other path
// 404) as long as it keeps the connection alive, until it asks for /session
// from the page's own origin, which becomes the returned link. Null when the
// connection ended without one. The first request must come within
// `timeout`; a connection kept alive with no further request for `idle` is
// closed, so that an idle one does not hold a place under the limit of
// callers from one address (a second tab would be refused).
// `admit`, when given, is asked before a WebSocket is accepted: its message
// refuses it with 503 (the server's limits of callers). A WebSocket quiet for
// `ping_every` is pinged, so that a proxy between keeps a page that waits for
// a key open, and a page that answers nothing within as long again has gone.
inline constexpr std::chrono::milliseconds keep_alive_idle = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds ping_every = std::chrono::seconds(30);
using Admit = std::function<std::optional<std::string>()>;
std::unique_ptr<WebLink> serve_connection(
    boost::asio::io_context& io, boost::asio::ip::tcp::socket socket,
    std::chrono::milliseconds timeout = std::chrono::seconds(30),
    std::chrono::milliseconds idle = keep_alive_idle, const Admit& admit = {},
    std::chrono::milliseconds ping = ping_every);

// A whole HTTP response, 503 with `message` as its text, for a connection
// the server refuses as it accepts it.
std::string http_refusal(std::string_view message);

}  // namespace host::web
