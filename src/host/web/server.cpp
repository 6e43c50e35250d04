#include "host/web/server.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sstream>
#include <utility>

#include "host/web/assets.hpp"

namespace host::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

bool own_origin(std::string_view origin, std::string_view host) {
  if (host.empty())
    return false;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
        origin.substr(scheme.size()) == host)
      return true;
  }
  return false;
}

namespace {

// Runs `io` until `done`, until nothing is left to run, or (when given) until `until`.
template <typename Done>
void run_until(boost::asio::io_context& io, Done done) {
  io.restart();
  while (!done() && io.run_one() > 0) {
  }
}
template <typename Done>
void run_until(boost::asio::io_context& io, Done done,
               std::chrono::steady_clock::time_point until) {
  io.restart();
  while (!done() && io.run_one_until(until) > 0) {
  }
}

// One asynchronous step, waited for: `start` begins it with the handler it
// is given, and `io` runs until the handler has been called. The step's
// error; operation_aborted when `io` ran out of work before it finished.
template <typename Start>
beast::error_code await(boost::asio::io_context& io, Start start) {
  std::optional<beast::error_code> result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  run_until(io, [&] { return result.has_value(); });
  return result.value_or(boost::asio::error::operation_aborted);
}

constexpr std::string_view plain_text = "text/plain; charset=utf-8";

// The headers every response carries, in the order they go out: who
// answers, and that nothing of it is to be cached or sniffed. A refusal
// says its type among them; an answer says its type after them, once it has
// said that no referrer goes with links from it.
void set_headers(http::response<http::string_body>& response, std::string_view type, bool refusal) {
  response.set(http::field::server, "bmdinfo");
  if (refusal)
    response.set(http::field::content_type, std::string(type));
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  if (!refusal) {
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::content_type, std::string(type));
  }
}

// The file a request's target names: its path, any query left aside (a
// link shared with one still opens the page); the page as /index.html too.
std::string_view path_of(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  return path == "/index.html" ? "/" : path;
}

http::response<http::string_body> answer(const Request& request) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
  const std::string_view target(request.target().data(), request.target().size());
  const Asset* asset = get ? find_asset(path_of(target)) : nullptr;
  if (!asset) {
    response.result(get ? http::status::not_found : http::status::method_not_allowed);
    set_headers(response, plain_text, false);
    response.body() = get ? "Not found\n" : "Only GET\n";
  } else {
    response.result(http::status::ok);
    set_headers(response, asset->content_type, false);
    response.set("Content-Security-Policy", std::string(content_security_policy));
    if (request.method() == http::verb::get)
      response.body() = std::string(asset->body);
  }
  response.prepare_payload();
  if (request.method() == http::verb::head)
    response.content_length(asset ? asset->body.size() : 0);
  return response;
}

// A refusal's headers and text; the connection closes after it.
void set_refusal(http::response<http::string_body>& response, std::string_view text) {
  set_headers(response, plain_text, true);
  response.body() = std::string(text) + "\n";
  response.keep_alive(false);
  response.prepare_payload();
}

// What a request that could not be read is answered, and why; nothing for
// one that never came whole (the deadline, the browser gone).
struct Malformed {
  http::status status;
  const char* text;
};
// `read`: what came of the request. Its line well-formed but for a version
// other than 1.x is told so; any other fault in it is a bad request.
std::optional<Malformed> malformed(const beast::error_code& error, std::string_view read) {
  const auto line_end = read.find("\r\n");
  if (error == http::error::bad_version && line_end != std::string_view::npos) {
    const std::string_view line = read.substr(0, line_end);
    const auto space = line.rfind(' ');
    const std::string_view version = line.substr(space == std::string_view::npos ? 0 : space + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (space != std::string_view::npos && version.size() == 8 && version.starts_with("HTTP/") &&
        digit(version[5]) && version[6] == '.' && digit(version[7]) && version[5] != '1')
      return Malformed{http::status::http_version_not_supported, "HTTP/1.0 or HTTP/1.1 only"};
  }
  if (error == http::error::header_limit)
    return Malformed{http::status::request_header_fields_too_large, "Request header too large"};
  if (error == http::error::body_limit)
    return Malformed{http::status::payload_too_large, "No request has a body here"};
  if (error.category() != http::make_error_code(http::error::bad_method).category() ||
      error == http::error::end_of_stream || error == http::error::partial_message)
    return std::nullopt;
  return Malformed{http::status::bad_request, "Bad request"};
}

// A browser asks for the page and its files; a few more is plenty.
constexpr int max_requests = 32;
constexpr std::size_t max_header_bytes = 8 * 1024;

}  // namespace

HttpConnection::HttpConnection(tcp::socket socket, const HttpDeadlines& deadlines, TakeSession take,
                               std::function<void()> ended)
    : stream_(std::move(socket)),
      deadlines_(deadlines),
      take_(std::move(take)),
      ended_(std::move(ended)) {}

void HttpConnection::start() {
  stream_.expires_after(deadlines_.header);
  read_request();
}

void HttpConnection::close() {
  closed_ = true;
  if (!done_)
    stream_.close();
}

void HttpConnection::read_request() {
  parser_.emplace();
  parser_->header_limit(max_header_bytes);
  parser_->body_limit(0);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->on_request(error);
                   });
}

void HttpConnection::on_request(beast::error_code error) {
  if (done_)
    return;
  // A request read whole just before the close is not taken up.
  if (closed_) {
    finish();
    return;
  }
  if (error) {
    const auto data = buffer_.cdata();
    if (const auto bad = malformed(error, {static_cast<const char*>(data.data()), data.size()}))
      refuse(bad->status, bad->text);
    else
      finish();
    return;
  }
  ++requests_;
  const Request& request = parser_->get();
  if (request.version() != 10 && request.version() != 11) {
    refuse(http::status::http_version_not_supported, "HTTP/1.0 or HTTP/1.1 only");
    return;
  }
  const std::string_view target(request.target().data(), request.target().size());
  if (target == "/session" && websocket::is_upgrade(request)) {
    const auto origin = request[http::field::origin];
    const auto host = request[http::field::host];
    if (!own_origin({origin.data(), origin.size()}, {host.data(), host.size()})) {
      refuse(http::status::forbidden, "Not this page's origin");
      return;
    }
    stream_.expires_never();
    take_(stream_.socket(), request, [weak = weak_from_this()](std::optional<std::string> refusal) {
      if (const auto self = weak.lock())
        self->on_session_answer(std::move(refusal));
    });
    return;
  }
  respond(answer(request));
}

void HttpConnection::on_session_answer(std::optional<std::string> refusal) {
  if (done_)
    return;
  if (!refusal) {
    done_ = true;
    ended_();
    return;
  }
  // Closed while it waited (the server stops): no answer goes out.
  if (closed_) {
    finish();
    return;
  }
  refuse(http::status::service_unavailable, *refusal);
}

void HttpConnection::respond(http::response<http::string_body> response) {
  response_ = std::make_shared<http::response<http::string_body>>(std::move(response));
  stream_.expires_after(deadlines_.write);
  http::async_write(stream_, *response_,
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      if (self->done_)
                        return;
                      if (error) {
                        self->finish();
                      } else if (self->response_->keep_alive() && self->requests_ < max_requests) {
                        self->stream_.expires_after(self->deadlines_.idle);
                        self->read_request();
                      } else {
                        self->linger();
                      }
                    });
}

void HttpConnection::refuse(http::status status, std::string_view text) {
  http::response<http::string_body> response{status, 11};
  set_refusal(response, text);
  respond(std::move(response));
}

void HttpConnection::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(close_timeout);
  drain();
}

void HttpConnection::drain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (self->done_)
                              return;
                            if (error)
                              self->finish();
                            else
                              self->drain();
                          });
}

void HttpConnection::finish() {
  if (done_)
    return;
  done_ = true;
  stream_.close();
  ended_();
}

std::string http_refusal(std::string_view message) {
  http::response<http::string_body> response{http::status::service_unavailable, 11};
  set_refusal(response, message);
  std::ostringstream out;
  out << response;
  return out.str();
}

WebLink::WebLink(boost::asio::io_context& io, std::unique_ptr<WebSocketStream> ws)
    : io_(io), ws_(std::move(ws)), in_(max_client_message) {
  ws_->binary(true);
  // The buffer alone caps a message: one that fills it is refused here,
  // where the close that follows is this link's own and its reason known.
  ws_->read_message_max(0);
  ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close && ws_->reason().code >= 5000)
      answer_bad_close();
  });
}

WebLink::~WebLink() {
  // A read still pending refers to this object: cancel it and let it finish.
  if (reading_) {
    beast::get_lowest_layer(*ws_).cancel();
    run_until(io_, [&] { return read_done_; });
  }
}

void WebLink::end(std::string reason) {
  if (!open_)
    return;
  open_ = false;
  end_reason_ = std::move(reason);
  beast::error_code ignored;
  beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

void WebLink::refuse_message(websocket::close_code code) {
  if (ws_->is_open()) {
    beast::get_lowest_layer(*ws_).expires_after(close_timeout);
    await(io_, [&](auto handler) { ws_->async_close(code, handler); });
  } else {
    // The WebSocket has given up on a message too long for its buffer, and
    // closes no more: the close frame goes out as it is.
    send_close_frame(code);
  }
  end("refused_message");
}

void WebLink::send_close_frame(websocket::close_code code) {
  auto& socket = beast::get_lowest_layer(*ws_).socket();
  const unsigned char frame[] = {0x88, 0x02, static_cast<unsigned char>(code >> 8),
                                 static_cast<unsigned char>(code & 0xFF)};
  [[maybe_unused]] const ssize_t n =
      ::send(socket.native_handle(), frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
  // Nothing more goes out.
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void WebLink::answer_bad_close() {
  bad_close_ = true;
  // A close frame of its own, unless a message of ours is half written;
  // then the connection just ends. Not the echo the WebSocket would send next.
  if (!writing_) {
    send_close_frame(websocket::close_code::protocol_error);
  } else {
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

void WebLink::send(const Message& message, std::chrono::milliseconds timeout) {
  if (!open_)
    return;
  beast::get_lowest_layer(*ws_).expires_after(timeout);
  writing_ = true;
  const beast::error_code error =
      await(io_, [&](auto handler) { ws_->async_write(boost::asio::buffer(message), handler); });
  writing_ = false;
  if (error)
    end(error == beast::error::timeout ? "stalled" : "hangup");
}

std::optional<PageMessage> WebLink::receive(std::chrono::milliseconds wait) {
  if (!open_)
    return std::nullopt;
  // A read that finished while a message was sent holds the next message.
  if (!reading_ && !read_done_) {
    reading_ = true;
    read_done_ = false;
    in_.clear();
    // The read stays pending across calls; only writes set a time limit.
    beast::get_lowest_layer(*ws_).expires_never();
    ws_->async_read(in_, [this](beast::error_code ec, std::size_t) {
      read_error_ = ec;
      read_done_ = true;
      reading_ = false;
    });
  }
  if (wait.count() <= 0) {
    // Only what has already come.
    io_.restart();
    while (!read_done_ && io_.poll_one() > 0) {
    }
  } else {
    run_until(
        io_, [&] { return read_done_; }, std::chrono::steady_clock::now() + wait);
  }
  if (!read_done_)
    return std::nullopt;
  read_done_ = false;
  if (read_error_ == websocket::error::buffer_overflow) {
    refuse_message(websocket::close_code::too_big);
    return std::nullopt;
  }
  if (read_error_ == websocket::error::message_too_big || (read_error_ && bad_close_)) {
    end("refused_message");
    return std::nullopt;
  }
  if (read_error_) {
    end("hangup");
    return std::nullopt;
  }
  const auto data = in_.cdata();
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                            data.size());
  auto message = ws_->got_binary() ? parse_page_message(bytes) : std::nullopt;
  if (!message)
    refuse_message(websocket::close_code::policy_error);
  return message;
}

void WebLink::close(std::string_view reason) {
  if (!open_)
    return;
  bool done = false;
  beast::get_lowest_layer(*ws_).expires_after(close_timeout);
  // A close reason has room for 123 bytes.
  const websocket::close_reason why(
      websocket::close_code::normal,
      beast::string_view(reason.data(), std::min<std::size_t>(reason.size(), 123)));
  // A read still pending stays so: it ends with the page's answering close,
  // which has as long as the close itself to come.
  ws_->async_close(why, [&](beast::error_code) { done = true; });
  run_until(
      io_, [&] { return done && !reading_; }, std::chrono::steady_clock::now() + close_timeout);
  if (reading_) {
    beast::get_lowest_layer(*ws_).cancel();
    run_until(io_, [&] { return read_done_ || !reading_; });
  }
  end("closed");
}

std::unique_ptr<WebLink> accept_session(boost::asio::io_context& io, tcp::socket socket,
                                        const Request& request, std::chrono::milliseconds timeout,
                                        std::chrono::milliseconds ping) {
  auto ws = std::make_unique<WebSocketStream>(std::move(socket));
  websocket::permessage_deflate deflate;
  deflate.server_enable = true;
  ws->set_option(deflate);
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::response_type& r) { r.set(http::field::server, "bmdinfo"); }));
  // Beast pings once the line has been quiet for half the idle time.
  websocket::stream_base::timeout times;
  times.handshake_timeout = timeout;
  times.idle_timeout = 2 * ping;
  times.keep_alive_pings = true;
  ws->set_option(times);
  beast::get_lowest_layer(*ws).expires_after(timeout);
  if (await(io, [&](auto handler) { ws->async_accept(request, handler); }))
    return nullptr;
  // From now on the handshake's time is the closing handshake's: a page
  // that never answers a close is let go of.
  times.handshake_timeout = close_timeout;
  ws->set_option(times);
  return std::make_unique<WebLink>(io, std::move(ws));
}

std::optional<SessionRequest> serve_files(boost::asio::io_context& io, tcp::socket socket,
                                          const HttpDeadlines& deadlines, const Admit& admit) {
  std::optional<SessionRequest> session;
  bool ended = false;
  auto connection = std::make_shared<HttpConnection>(
      std::move(socket), deadlines,
      [&](tcp::socket& taken, const Request& request, const SessionAnswer& answer) {
        if (admit) {
          if (auto refused = admit()) {
            answer(std::move(refused));
            return;
          }
        }
        session.emplace(SessionRequest{std::move(taken), request});
        answer(std::nullopt);
      },
      [&ended] { ended = true; });
  connection->start();
  connection.reset();
  run_until(io, [&] { return ended; });
  return session;
}

std::unique_ptr<WebLink> serve_connection(boost::asio::io_context& io, tcp::socket socket,
                                          std::chrono::milliseconds timeout,
                                          std::chrono::milliseconds idle, const Admit& admit,
                                          std::chrono::milliseconds ping) {
  auto session = serve_files(io, std::move(socket), {timeout, idle}, admit);
  if (!session)
    return nullptr;
  return accept_session(io, std::move(session->socket), session->request, timeout, ping);
}

}  // namespace host::web
