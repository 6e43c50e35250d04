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

http::response<http::string_body> answer(const http::request<http::string_body>& request) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
  const std::string_view target(request.target().data(), request.target().size());
  const Asset* asset = get ? find_asset(target) : nullptr;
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

}  // namespace

std::string http_refusal(std::string_view message) {
  http::response<http::string_body> response{http::status::service_unavailable, 11};
  set_refusal(response, message);
  std::ostringstream out;
  out << response;
  return out.str();
}

WebLink::WebLink(boost::asio::io_context& io, std::unique_ptr<WebSocketStream> ws)
    : io_(io), ws_(std::move(ws)) {
  ws_->binary(true);
  ws_->read_message_max(max_client_message);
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

void WebLink::send(const Message& message, std::chrono::milliseconds timeout) {
  if (!open_)
    return;
  beast::get_lowest_layer(*ws_).expires_after(timeout);
  const beast::error_code error =
      await(io_, [&](auto handler) { ws_->async_write(boost::asio::buffer(message), handler); });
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
  if (read_error_ == websocket::error::message_too_big) {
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
  if (!message) {
    beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(2));
    await(io_,
          [&](auto handler) { ws_->async_close(websocket::close_code::policy_error, handler); });
    end("refused_message");
  }
  return message;
}

void WebLink::close(std::string_view reason) {
  if (!open_)
    return;
  bool done = false;
  beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(2));
  // A close reason has room for 123 bytes.
  const websocket::close_reason why(
      websocket::close_code::normal,
      beast::string_view(reason.data(), std::min<std::size_t>(reason.size(), 123)));
  // A read still pending stays so: it ends with the page's answering close,
  // which has as long as the close itself to come.
  ws_->async_close(why, [&](beast::error_code) { done = true; });
  run_until(
      io_, [&] { return done && !reading_; },
      std::chrono::steady_clock::now() + std::chrono::seconds(2));
  if (reading_) {
    beast::get_lowest_layer(*ws_).cancel();
    run_until(io_, [&] { return read_done_ || !reading_; });
  }
  end("closed");
}

std::unique_ptr<WebLink> serve_connection(boost::asio::io_context& io, tcp::socket socket,
                                          std::chrono::milliseconds timeout,
                                          std::chrono::milliseconds idle, const Admit& admit,
                                          std::chrono::milliseconds ping) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // A browser asks for the page and its three files; a few more is plenty.
  for (int requests = 0; requests < 32; ++requests) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(0);
    stream.expires_after(requests == 0 ? timeout : idle);
    if (await(io, [&](auto handler) { http::async_read(stream, buffer, parser, handler); }))
      return nullptr;
    const auto& request = parser.get();
    const std::string_view target(request.target().data(), request.target().size());
    if (target == "/session" && websocket::is_upgrade(request)) {
      const auto origin = request[http::field::origin];
      const auto host = request[http::field::host];
      std::optional<std::string> refused;
      http::status status = http::status::service_unavailable;
      if (!own_origin({origin.data(), origin.size()}, {host.data(), host.size()})) {
        refused = "Not this page's origin";
        status = http::status::forbidden;
      } else if (admit) {
        refused = admit();
      }
      if (refused) {
        http::response<http::string_body> refusal{status, request.version()};
        set_refusal(refusal, *refused);
        await(io, [&](auto handler) { http::async_write(stream, refusal, handler); });
        return nullptr;
      }
      auto ws = std::make_unique<WebSocketStream>(std::move(stream));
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
      return std::make_unique<WebLink>(io, std::move(ws));
    }
    auto response = answer(request);
    if (await(io, [&](auto handler) { http::async_write(stream, response, handler); }) ||
        !response.keep_alive())
      return nullptr;
  }
  return nullptr;
}

}  // namespace host::web
