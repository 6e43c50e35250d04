/*
 * Runs a web server on a loopback port and checks, over real sockets, which files it serves, which
 * origins may open its WebSocket, and how a session ends. Plain requests go through a helper that
 * connects anew each time, while WebSocket tests hold one connection and exchange binary messages
 * with a session function given to the server. That function runs apart from the test body, so
 * what it sees is left in a record guarded by a mutex. The tests read that record after the block
 * holding the server and client has closed, so the record is declared outside that block.
 */
#include "host/web/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "web/loopback_server.hpp"
#include "web/page_client.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using host::web::Message;

http::response<http::string_body> get(unsigned short port, const std::string& target,
                                      http::verb verb = http::verb::get) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  return web_test::http_get(stream, port, target, false, verb);
}

// A page's end of the WebSocket, with blocking calls throughout. The io_context is declared before
// the stream because members are built in order and the stream is built on it.
struct Client {
  boost::asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  websocket::response_type handshake;

  // Throws when the server refuses.
  Client(unsigned short port, const std::string& origin) {
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    // Compression has to be offered before the handshake, since it is agreed there. The server's
    // answer is kept in handshake so that a test can see whether it accepted.
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    ws.set_option(deflate);
    // The decorator edits the upgrade request just before it goes out, which lets a test claim
    // whatever origin it likes, whatever address it connected to.
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
    ws.binary(true);
    ws.handshake(handshake, "127.0.0.1:" + std::to_string(port), "/session");
  }
  // Returns one whole message, however many frames it came in. It blocks until one arrives and
  // throws if the connection closes first.
  Message read() {
    beast::flat_buffer b;
    ws.read(b);
    const auto d = b.cdata();
    const auto* p = static_cast<const std::uint8_t*>(d.data());
    return Message(p, p + d.size());
  }
  void write(const Message& m) { ws.write(boost::asio::buffer(m)); }
};

std::string origin_of(unsigned short port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// The session tests use: sends one message, then reads what the page sends
// until the link ends.
struct Recorded {
  std::mutex mutex;
  std::vector<host::web::PageMessage> messages;
  std::string end_reason;
};

// The returned function keeps a reference to r, so r must outlive the server that runs it.
web_test::LoopbackServer::Session recording(Recorded& r) {
  return [&r](host::web::WebLink& link) {
    link.send(Message{1, 0});
    // With nothing arriving, 200 waits of 50 ms end the loop after about 10 seconds, so a link
    // that never closes fails the test instead of hanging it.
    for (int i = 0; i < 200 && link.open(); ++i) {
      if (auto m = link.receive(std::chrono::milliseconds(50))) {
        std::lock_guard lock(r.mutex);
        r.messages.push_back(*m);
      }
    }
    std::lock_guard lock(r.mutex);
    // An open link at this point means the waits ran out, and the record says so rather than
    // asking for a reason that does not exist yet.
    r.end_reason = link.open() ? "still open" : link.end_reason();
  };
}

TEST(WebServer, ThePageAndItsFilesAndNothingElse) {
  Recorded r;
  web_test::LoopbackServer server(recording(r));
  struct Case {
    const char* target;
    http::verb verb;
    http::status status;
    const char* content_type;
  };
  const Case cases[] = {
      {"/", http::verb::get, http::status::ok, "text/html; charset=utf-8"},
      {"/page.js", http::verb::get, http::status::ok, "text/javascript; charset=utf-8"},
      {"/tables.js", http::verb::get, http::status::ok, "text/javascript; charset=utf-8"},
      {"/page.css", http::verb::get, http::status::ok, "text/css; charset=utf-8"},
      // The page as its file's name, and as a link shared on a social site carries it.
      {"/index.html", http::verb::get, http::status::ok, "text/html; charset=utf-8"},
      {"/?fbclid=IwAR0x-5550100", http::verb::get, http::status::ok, "text/html; charset=utf-8"},
      {"/page.js?x=1", http::verb::get, http::status::ok, "text/javascript; charset=utf-8"},
      // Where a browser looks for the page's icon, unasked too.
      {"/favicon.ico", http::verb::get, http::status::ok, "image/png"},
      {"/index.html/", http::verb::get, http::status::not_found, "text/plain; charset=utf-8"},
      {"/?", http::verb::post, http::status::method_not_allowed, "text/plain; charset=utf-8"},
      {"/../etc/passwd", http::verb::get, http::status::not_found, "text/plain; charset=utf-8"},
      {"/session", http::verb::get, http::status::not_found, "text/plain; charset=utf-8"},
      {"/", http::verb::post, http::status::method_not_allowed, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    const auto response = get(server.port(), c.target, c.verb);
    EXPECT_EQ(response.result(), c.status) << c.target;
    EXPECT_EQ(std::string(response[http::field::content_type]), c.content_type) << c.target;
    EXPECT_EQ(response.count(http::field::set_cookie), 0u) << c.target;
    if (c.status == http::status::ok) {
      EXPECT_EQ(std::string(response["Content-Security-Policy"]),
                host::web::content_security_policy);
      EXPECT_FALSE(response.body().empty()) << c.target;
    }
  }
  const auto page = get(server.port(), "/").body();
  for (const char* file :
       {"src=\"/page.js\"", "src=\"/tables.js\"", "href=\"/page.css\"", "href=\"/favicon.ico\""})
    EXPECT_NE(page.find(file), std::string::npos) << file;
  // The program's icon, 32 pixels a side: a PNG's signature, then its
  // header's width and height.
  const std::string icon = get(server.port(), "/favicon.ico").body();
  // The fields read below end at byte 24: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // 4 each for width and height.
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The explicit length of 8 is needed because the text holds zero bytes, and a plain C string
  // would stop at the first. Each half is big-endian, so 0x20 is 32.
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
  // Nothing of another site.
  EXPECT_EQ(page.find("//", page.find("<head>")), std::string::npos);
  // Even the plain GET of /session above must not have started a session.
  EXPECT_EQ(server.sessions(), 0);
}

TEST(WebServer, TheWebSocketTakesOnlyThePagesOwnOrigin) {
  Recorded r;
  {
    web_test::LoopbackServer server(recording(r));
    // Near misses as well as strangers: the true origin with more text after it catches a
    // comparison by prefix, and the same host on port 1 catches one that ignores the port.
    const std::vector<std::string> others = {"http://evil.example", "null", "",
                                             origin_of(server.port()) + ".evil.example",
                                             "http://127.0.0.1:1"};
    for (const std::string& origin : others) {
      EXPECT_THROW(Client(server.port(), origin), beast::system_error) << origin;
    }
    // A refused handshake must fail before the session function is called, not merely be cut off
    // afterwards.
    EXPECT_EQ(server.sessions(), 0);
    Client client(server.port(), origin_of(server.port()));
    EXPECT_NE(std::string(client.handshake[http::field::sec_websocket_extensions])
                  .find("permessage-deflate"),
              std::string::npos);
    EXPECT_EQ(client.read(), (Message{1, 0}));
    client.write(host::web::key_message(machine::Key::extended(machine::ScanCode::up)));
    client.write(host::web::size_message(1024, 768));
    client.write(host::web::break_message());
    client.ws.close(websocket::close_code::normal);
  }
  std::lock_guard lock(r.mutex);
  ASSERT_EQ(r.messages.size(), 3u);
  const auto& key = std::get<host::web::KeyMessage>(r.messages[0]).key;
  EXPECT_EQ(key.code_count(), 2u);
  // An extended key travels as two codes, and the second is the scan code, 72 for the up arrow.
  EXPECT_EQ(key.code(1), 72);
  EXPECT_EQ(std::get<host::web::SizeMessage>(r.messages[1]).width, 1024);
  EXPECT_TRUE(std::holds_alternative<host::web::BreakMessage>(r.messages[2]));
  EXPECT_EQ(r.end_reason, "hangup");
}

TEST(WebServer, AMessageThePageDoesNotSendEndsTheSession) {
  struct Case {
    const char* what;
    Message bytes;
    bool text;
  };
  // Parentheses and braces differ here: Message(64, 1) is 64 bytes of value 1, while {9, 1} is the
  // two bytes themselves.
  const Case cases[] = {
      {"an unknown type", {9, 1}, false},
      {"a key of three codes", {1, 3, 0, 0, 0}, false},
      {"over the size cap", Message(64, 1), false},
      {"a big one", Message(100000, 0), false},
      {"text instead of binary", {'h', 'i'}, true},
  };
  for (const Case& c : cases) {
    Recorded r;
    {
      web_test::LoopbackServer server(recording(r));
      Client client(server.port(), origin_of(server.port()));
      EXPECT_EQ(client.read(), (Message{1, 0}));
      // A valid key goes first, so the single message expected at the end shows that the session
      // worked until the bad one came and that the bad one was not passed on.
      client.write(host::web::key_message(machine::Key::single('1')));
      // This sets the kind of the messages written from here on; the key above has already gone
      // out as binary.
      client.ws.text(c.text);
      client.write(c.bytes);
      // The server closes: the next read ends.
      beast::flat_buffer b;
      // With an error code the close is reported as a value, where the client's own read would
      // throw.
      beast::error_code ec;
      client.ws.read(b, ec);
      EXPECT_TRUE(ec) << c.what;
    }
    EXPECT_EQ(r.messages.size(), 1u) << c.what;
    EXPECT_EQ(r.end_reason, "refused_message") << c.what;
  }
}

}  // namespace

// A message that comes while the session sends (the read waiting from the
// last look finishes then) is the next one the session takes, not lost.
TEST(WebServer, AMessageThatComesWhileTheSessionSendsIsKept) {
  // More than the sockets between hold.
  constexpr std::size_t big = 12 << 20;
  std::mutex mutex;
  std::vector<host::web::PageMessage> taken;
  {
    // The first look must find nothing. It does, because the client sends its key only after
    // reading the message sent next.
    web_test::LoopbackServer server([&](host::web::WebLink& link) {
      // Nothing yet: the read stays waiting.
      const bool none_yet = !link.receive(std::chrono::milliseconds(0));
      link.send(Message{1, 0});
      // The page's key is here by now; it completes the read during the next
      // send, which waits for the page to read.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      link.send(Message(big, 4));
      std::lock_guard lock(mutex);
      // If something had arrived too early, the case under test did not occur; taken then stays
      // empty and the count below fails.
      if (none_yet) {
        for (int i = 0; i < 20 && taken.empty(); ++i) {
          if (auto m = link.receive(std::chrono::milliseconds(50)))
            taken.push_back(*m);
        }
      }
      link.close("");
    });
    Client client(server.port(), origin_of(server.port()));
    EXPECT_EQ(client.read(), (Message{1, 0}));
    client.write(host::web::key_message(machine::Key::single('7')));
    // Longer than the session's 200 ms pause, so the big send begins while this side is not yet
    // reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(client.read().size(), big);
    beast::flat_buffer b;
    beast::error_code ec;
    // Waits for the session to close the link, so the client is not destroyed while the session is
    // still looking for the key.
    client.ws.read(b, ec);
  }
  ASSERT_EQ(taken.size(), 1u);
  const auto* key = std::get_if<host::web::KeyMessage>(&taken.front());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key, machine::Key::single('7'));
}
