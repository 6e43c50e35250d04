#pragma once
// One browser's connection to the web server: its requests for the page's
// files answered, and its WebSocket at /session as the link a session draws
// and reads keys through.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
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
  // Closes with `code` after the page sent what it must not, waiting for
  // its answering close no longer than the close timeout.
  void refuse_message(boost::beast::websocket::close_code code);
  // A close from the page with a code no endpoint may send: answered with
  // a protocol error, not echoed.
  void answer_bad_close();
  // A close frame with `code` written straight to the socket, whose
  // sending side then closes.
  void send_close_frame(boost::beast::websocket::close_code code);

  boost::asio::io_context& io_;
  std::unique_ptr<WebSocketStream> ws_;
  // No message the page sends is longer: one that fills it is refused.
  boost::beast::flat_buffer in_;
  bool writing_ = false;
  bool bad_close_ = false;
  bool reading_ = false;
  bool read_done_ = false;
  boost::beast::error_code read_error_;
  bool open_ = true;
  std::string end_reason_;
};

// How long a browser's connection may take over its requests.
inline constexpr std::chrono::milliseconds keep_alive_idle = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds ping_every = std::chrono::seconds(30);
struct HttpDeadlines {
  // The first request's header, whole, from the connect: a connection that
  // sends it a byte at a time holds its place no longer.
  std::chrono::milliseconds header = std::chrono::seconds(10);
  // A connection kept alive: its next request, whole, after the answer to
  // the last, so that an idle one does not hold a place under the limits
  // of one address (a second tab would be refused).
  std::chrono::milliseconds idle = keep_alive_idle;
  // An answer the browser has not taken.
  std::chrono::milliseconds write = std::chrono::seconds(30);
};

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// What the page's request for its session is answered: nullopt once the
// session has taken the socket; else the message of a refusal, which the
// connection answers with 503.
using SessionAnswer = std::function<void(std::optional<std::string> refusal)>;
// What becomes of the page's request for its session (a WebSocket upgrade
// at /session from the page's own origin): `answer` called once, at once or
// later; until then the connection reads nothing, and `socket` and
// `request` stay as they are, for the session to take the socket (moved
// out of `socket`) before it answers nullopt.
using TakeSession = std::function<void(boost::asio::ip::tcp::socket& socket, const Request& request,
                                       SessionAnswer answer)>;

// One browser connection, answered asynchronously on its socket's
// io_context, as many at once as the io_context holds: the page's files by
// GET or HEAD (any query string left aside, and the page as /index.html
// too), 404 for every other path, 405 for every other method; a request
// that is not well-formed HTTP/1.x its status (400, 413, 431, 505) before
// the connection closes; /session from the page's own origin handed to
// `take`, from another origin 403. Every step has its deadline, and a
// connection that closes after an answer drains what the browser still
// sends for a moment, so that the answer is not lost to a reset.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // `ended` is called once, when the connection has closed or gone to its session.
  HttpConnection(boost::asio::ip::tcp::socket socket, const HttpDeadlines& deadlines,
                 TakeSession take, std::function<void()> ended);
  void start();
  // Closes at once: `ended` follows.
  void close();

 private:
  void read_request();
  void on_request(boost::beast::error_code error);
  void on_session_answer(std::optional<std::string> refusal);
  void respond(boost::beast::http::response<boost::beast::http::string_body> response);
  void refuse(boost::beast::http::status status, std::string_view text);
  // The answer sent, the connection's sending side closed: what the
  // browser still sends is read and dropped until it closes too, or until
  // the close timeout.
  void linger();
  void drain();
  void finish();

  boost::beast::tcp_stream stream_;
  HttpDeadlines deadlines_;
  TakeSession take_;
  std::function<void()> ended_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> response_;
  int requests_ = 0;
  bool closed_ = false;
  bool done_ = false;
};

// The page's session on `socket`, whose upgrade `request` has been read:
// the WebSocket's handshake completed within `timeout`, and the link; null
// when the handshake failed. Its closing handshakes, its own or one after
// the page sent what it must not, are given `close_timeout`.
inline constexpr std::chrono::milliseconds close_timeout = std::chrono::seconds(2);
std::unique_ptr<WebLink> accept_session(
    boost::asio::io_context& io, boost::asio::ip::tcp::socket socket, const Request& request,
    std::chrono::milliseconds timeout = std::chrono::seconds(10),
    std::chrono::milliseconds ping = ping_every);

// `admit`, when given, is asked before a session is taken: its message
// refuses it with 503 (the limits of callers).
using Admit = std::function<std::optional<std::string>()>;

// One connection answered as HttpConnection answers it, waited for: the
// socket and the request once it asks for its session, nullopt when it
// ended without.
struct SessionRequest {
  boost::asio::ip::tcp::socket socket;
  Request request;
};
std::optional<SessionRequest> serve_files(boost::asio::io_context& io,
                                          boost::asio::ip::tcp::socket socket,
                                          const HttpDeadlines& deadlines = {},
                                          const Admit& admit = {});

// The same, and the session's WebSocket accepted as the returned link; null
// when the connection ended without one. A WebSocket quiet for `ping_every`
// is pinged, so that a proxy between keeps a page that waits for a key
// open, and a page that answers nothing within as long again has gone.
std::unique_ptr<WebLink> serve_connection(
    boost::asio::io_context& io, boost::asio::ip::tcp::socket socket,
    std::chrono::milliseconds timeout = std::chrono::seconds(30),
    std::chrono::milliseconds idle = keep_alive_idle, const Admit& admit = {},
    std::chrono::milliseconds ping = ping_every);

// A whole HTTP response, 503 with `message` as its text, for a connection
// the server refuses as it accepts it.
std::string http_refusal(std::string_view message);

}  // namespace host::web
