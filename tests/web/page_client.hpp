#pragma once
// The page's side of a session, as the tests speak it: its files fetched,
// its WebSocket opened from its own origin, its size said, and what it is
// sent read into a PageScreen.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>

#include "host/web/protocol.hpp"
#include "web/page_screen.hpp"

namespace web_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Opens the page's WebSocket on 127.0.0.1:`port` as the page does, says the page's
// size, and reads up to the first picture's text into `page`.
inline void open_page(websocket::stream<beast::tcp_stream>& ws, unsigned short port,
                      PageScreen* page = nullptr) {
  beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ws.set_option(websocket::stream_base::decorator(
      [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
  ws.binary(true);
  ws.handshake(host, "/session");
  ws.write(boost::asio::buffer(host::web::size_message(640, 480)));
  // The first picture comes at once: the mode, then the text.
  for (int i = 0; i < 10; ++i) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.cdata().data());
    if (page) {
      ASSERT_TRUE(page->apply(host::web::Message(bytes, bytes + buffer.size())));
    }
    if (buffer.size() > 0 && bytes[0] == static_cast<std::uint8_t>(host::web::ToPage::text))
      return;
  }
  FAIL() << "no text came";
}

// The next message the page is sent; nothing once the WebSocket has closed
// or failed, `error` saying which.
inline std::optional<host::web::Message> next_message(websocket::stream<beast::tcp_stream>& ws,
                                                      beast::error_code& error) {
  beast::flat_buffer buffer;
  ws.read(buffer, error);
  if (error)
    return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.cdata().data());
  return host::web::Message(bytes, bytes + buffer.size());
}

// Reads what the page is sent until the server closes the WebSocket, which
// every session's limits bound, or a bounded number of messages; the close's
// reason.
inline std::string read_to_close(websocket::stream<beast::tcp_stream>& ws, PageScreen* page) {
  for (int i = 0; i < 100000; ++i) {
    beast::error_code error;
    const auto message = next_message(ws, error);
    if (error == websocket::error::closed)
      return std::string(ws.reason().reason.data(), ws.reason().reason.size());
    if (error)
      return "(" + error.message() + ")";
    if (page) {
      EXPECT_TRUE(page->apply(*message));
    }
  }
  return "(no close)";
}

// A GET of `target` on `stream` (connected to `port`), as a browser asks
// for one of the page's files, and the answer.
inline http::response<http::string_body> http_get(beast::tcp_stream& stream, unsigned short port,
                                                  const std::string& target,
                                                  bool keep_alive = false,
                                                  http::verb verb = http::verb::get) {
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.keep_alive(keep_alive);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
}

// The page's request for its session on `stream` (connected to `port`),
// written as a browser writes it, for a test that expects no WebSocket: the
// server's answer is then a plain HTTP response.
inline void ask_for_session(beast::tcp_stream& stream, unsigned short port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  http::request<http::string_body> request{http::verb::get, "/session", 11};
  request.set(http::field::host, host);
  request.set(http::field::origin, "http://" + host);
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  http::write(stream, request);
}

}  // namespace web_test
