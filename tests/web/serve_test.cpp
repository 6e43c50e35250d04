// bmdinfo --web as a sysop runs it: a real server process on 127.0.0.1, the
// page's connections made as a browser makes them, its log on a pipe.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/web/caller.hpp"
#include "support/server_process.hpp"
#include "web/page_client.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;

// bmdinfo --web on a port of its own, on the virtual clock, with `options`.
class WebProcess : public support::ServerProcess {
 public:
  explicit WebProcess(const std::string& address, const std::vector<std::string>& options = {})
      : support::ServerProcess(command(address, options)) {}

 private:
  static std::vector<std::string> command(const std::string& address,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> words = {BMDINFO_PATH, "--web", address, "--clock", "virtual"};
    if (::geteuid() == 0)
      words.insert(words.end(), {"--user", "nobody"});
    words.insert(words.end(), options.begin(), options.end());
    return words;
  }
};

tcp::endpoint loopback(int port) {
  return {boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
}

// A page's file by GET on a connection kept alive, as a browser fetches it,
// from `from`, a loopback address of its own.
struct FileFetch {
  boost::asio::io_context io;
  beast::tcp_stream stream{io};
  explicit FileFetch(int port, const char* from = "127.0.0.1") {
    stream.socket().open(tcp::v4());
    stream.socket().bind({boost::asio::ip::make_address_v4(from), 0});
    stream.connect(loopback(port));
  }
  http::response<http::string_body> get(const std::string& target, int port) {
    return web_test::http_get(stream, static_cast<unsigned short>(port), target, true);
  }
};

// The page's request for its session from `from` while the server will not
// take another: its answer, and the refused line in the log.
http::response<http::string_body> refused_session(WebProcess& server, int port, const char* from,
                                                  const char* reason) {
  FileFetch tab(port, from);
  web_test::ask_for_session(tab.stream, static_cast<unsigned short>(port));
  beast::flat_buffer buffer;
  http::response<http::string_body> refusal;
  http::read(tab.stream, buffer, refusal);
  const Json refused = server.wait_for("refused");
  EXPECT_EQ(refused.value("reason", ""), reason);
  EXPECT_TRUE(refused.value("address", "").starts_with(std::string(from) + ":"));
  return refusal;
}

// Without HOST the server is reached from this machine alone.
TEST(WebServe, WithoutAHostItListensOnLoopbackOnly) {
  WebProcess server("0");
  const Json listen = server.wait_for("listen");
  EXPECT_EQ(listen.value("address", "").rfind("127.0.0.1:", 0), 0u) << listen.dump();
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// The files a page loads are no callers: they are neither logged nor held
// against the callers' limits. A page's session is, and one too many from an
// address is refused with the server's message; each caller's end is logged
// with why.
TEST(WebServe, PagesAreTheCallersUnderTheLimitsAndInTheLog) {
  WebProcess server("127.0.0.1:0", {"--max-per-address", "1"});
  const int port = server.port();
  ASSERT_GT(port, 0);

  // A browser fetches the page's files on several connections at once.
  std::vector<std::unique_ptr<FileFetch>> files;
  for (const char* target : {"/", "/page.css", "/tables.js", "/page.js"}) {
    files.push_back(std::make_unique<FileFetch>(port));
    EXPECT_EQ(files.back()->get(target, port).result(), http::status::ok) << target;
  }

  boost::asio::io_context io;
  websocket::stream<beast::tcp_stream> first(io);
  ASSERT_NO_FATAL_FAILURE(web_test::open_page(first, port));
  const Json caller = server.wait_for("caller");
  EXPECT_EQ(caller.value("id", 0), 1) << caller.dump();
  EXPECT_EQ(caller.value("terminal", ""), "browser");
  EXPECT_EQ(caller["size"], Json::array({640, 480}));

  // A second tab from the same address, while the first is open.
  const auto refusal = refused_session(server, port, "127.0.0.1", "max_per_address");
  EXPECT_EQ(refusal.result(), http::status::service_unavailable);
  EXPECT_EQ(refusal.body(),
            "Too many calls from your address at once (1). Please hang up one of them first.\n");

  // The first tab closed: its caller hung up.
  beast::get_lowest_layer(first).close();
  const Json end = server.wait_for("caller_end");
  EXPECT_EQ(end.value("id", 0), 1);
  EXPECT_EQ(end.value("status", 0), 129);
  EXPECT_EQ(end.value("reason", ""), "hangup");

  files.clear();
  EXPECT_EQ(server.end(SIGTERM), 0);
  // Nothing else was logged: not the files' connections, not the refused tab.
  for (const std::string& line : server.read_to_end()) {
    const std::string event = Json::parse(line, nullptr, false).value("event", "");
    EXPECT_TRUE(event == "listen" || event == "caller" || event == "caller_end" ||
                event == "refused")
        << line;
  }
}

// A server that stops ends its pages' sessions in order: the page is told
// the line closed, and the log says why.
TEST(WebServe, StoppingTheServerClosesItsPagesAndLogsServerStopped) {
  WebProcess server("127.0.0.1:0");
  const int port = server.port();
  ASSERT_GT(port, 0);
  boost::asio::io_context io;
  websocket::stream<beast::tcp_stream> page(io);
  ASSERT_NO_FATAL_FAILURE(web_test::open_page(page, port));
  server.wait_for("caller");
  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(web_test::read_to_close(page, nullptr), "");
  const Json end = server.wait_for("caller_end");
  EXPECT_EQ(end.value("status", 0), 143);
  EXPECT_EQ(end.value("reason", ""), "server_stopped");
  EXPECT_EQ(server.end(), 0);
}

// The web server as `bmdinfo --web` runs it, in a process of its own, with
// the front end's settings a test gives; `before` runs in that process first.
class WebServerProcess : public support::ServerProcess {
 public:
  explicit WebServerProcess(host::web::FrontEndSettings front_end = {},
                            std::function<void()> before = {})
      : support::ServerProcess([=] {
          if (before)
            before();
          host::server::ServerSettings server;
          server.address = {"127.0.0.1", 0};
          if (::geteuid() == 0)
            server.user = "nobody";
          host::web::WebCallerSettings session;
          session.clock = host::ClockKind::virtual_clock;
          return host::web::run_web_server(server, session, front_end);
        }) {}
};

// A connection from `from` that has sent `bytes` (perhaps the start of a
// request) and nothing more; -1 when it could not connect.
int send_and_hold(int port, const std::string& from, const std::string& bytes) {
  const int fd = support::connect_loopback(port, from.c_str());
  if (fd >= 0 && !bytes.empty())
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}
const std::string unfinished = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

// The status line the server sends on `fd`, without its line break; empty
// when none comes.
std::string status_line(int fd) {
  std::string line = support::read_line(fd, std::chrono::seconds(10));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// Everything the server sends on `fd` until it closes it (or 10 seconds).
std::string read_to_end(int fd) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Whether the server closes `fd` within a bounded while.
bool closed_by_server(int fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 0 || (n < 0 && errno == ECONNRESET))
      return true;
  }
  return false;
}

// A whole GET / from `from`: the status line of the answer.
std::string get_page(int port, const char* from) {
  const int fd = send_and_hold(port, from, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  if (fd < 0)
    return "(no connection)";
  const std::string line = status_line(fd);
  ::close(fd);
  return line;
}

// A slowloris: many connections from many addresses, each with a request
// begun and never finished. Each costs the server a socket, not a process:
// none of them keeps a page from being served to anyone else, and each is
// let go once its header has taken longer than the deadline.
TEST(WebServe, ASlowlorisFromManyAddressesKeepsNoPageFromBeingServed) {
  host::web::FrontEndSettings settings;
  settings.deadlines.header = std::chrono::milliseconds(1500);
  WebServerProcess server(settings);
  const int port = server.port();
  ASSERT_GT(port, 0);
  std::vector<int> held;
  for (int address = 1; address <= 40; ++address) {
    for (int i = 0; i < 10; ++i) {
      const int fd = send_and_hold(port, "127.0.1." + std::to_string(address), unfinished);
      ASSERT_GE(fd, 0);
      held.push_back(fd);
    }
  }
  EXPECT_EQ(get_page(port, "127.0.0.1"), "HTTP/1.1 200 OK");
  EXPECT_EQ(get_page(port, "127.0.1.1"), "HTTP/1.1 200 OK") << "an attacker's address too";
  int let_go = 0;
  for (const int fd : held) {
    let_go += closed_by_server(fd);
    ::close(fd);
  }
  EXPECT_EQ(let_go, 400);
  EXPECT_EQ(server.end(SIGTERM), 0);
  // Connections that are no callers are not logged.
  for (const std::string& line : server.read_to_end())
    EXPECT_EQ(Json::parse(line, nullptr, false).value("event", ""), "listen") << line;
}

// The connections that are no caller yet are held to their limits, from
// one address and in all, so that they can use up neither the server's
// descriptors nor another address's room; one more is told so with a 503.
TEST(WebServe, ConnectionsThatAreNoCallerAreHeldToTheirLimits) {
  host::web::FrontEndSettings settings;
  settings.connections.most_per_address = 3;
  settings.connections.most = 5;
  WebServerProcess server(settings);
  const int port = server.port();
  ASSERT_GT(port, 0);
  struct Case {
    const char* from;
    const char* reason;  // null: held
  };
  const Case cases[] = {
      {"127.0.5.1", nullptr},           {"127.0.5.1", nullptr}, {"127.0.5.1", nullptr},
      {"127.0.5.1", "max_per_address"}, {"127.0.5.2", nullptr}, {"127.0.5.2", nullptr},
      {"127.0.5.3", "max_callers"},
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const int fd = send_and_hold(port, c.from, "");
    ASSERT_GE(fd, 0);
    if (c.reason) {
      EXPECT_EQ(read_to_end(fd).substr(0, 34), "HTTP/1.1 503 Service Unavailable\r\n");
      const Json refused = server.wait_for("refused");
      EXPECT_EQ(refused.value("reason", ""), c.reason);
      EXPECT_TRUE(refused.value("address", "").starts_with(std::string(c.from) + ":"));
      ::close(fd);
    } else {
      // Held: a page asked for on it later is served.
      held.push_back(fd);
    }
  }
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(held.front(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(status_line(held.front()), "HTTP/1.1 200 OK");
  for (const int fd : held)
    ::close(fd);
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// What is not a well-formed HTTP/1.x request is told so in a status line
// before the connection closes, not just cut off.
TEST(WebServe, AMalformedRequestIsAnsweredWithItsStatusBeforeTheClose) {
  WebProcess server("127.0.0.1:0");
  const int port = server.port();
  ASSERT_GT(port, 0);
  std::string many_headers = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 10'000; ++i)
    many_headers += "X-" + std::to_string(i) + ": 1\r\n";
  many_headers += "\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a header of 1 MB",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"10,000 headers", many_headers, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"bare line feeds", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "HTTP/1.1 400 Bad Request"},
      {"HTTP/0.9", "GET /\r\n", "HTTP/1.1 400 Bad Request"},
      {"two lengths that differ",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a length and chunks",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 413 Payload Too Large"},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = support::connect_loopback(port);
    ASSERT_GE(fd, 0);
    // The server may answer and stop reading before all of it is sent.
    for (std::size_t at = 0; at < c.request.size();) {
      const ssize_t n = ::send(fd, c.request.data() + at, c.request.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      at += static_cast<std::size_t>(n);
    }
    const std::string answer = read_to_end(fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    ::close(fd);
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// Another address's page is refused while the one line is busy, with the
// server's message as the 503's text.
TEST(WebServe, APageOverTheLimitOfCallersIsToldTheLinesAreBusy) {
  WebProcess server("127.0.0.1:0", {"--max-callers", "1"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  boost::asio::io_context io;
  websocket::stream<beast::tcp_stream> first(io);
  ASSERT_NO_FATAL_FAILURE(web_test::open_page(first, port));
  server.wait_for("caller");
  const auto refusal = refused_session(server, port, "127.0.0.2", "max_callers");
  EXPECT_EQ(refusal.result(), http::status::service_unavailable);
  EXPECT_EQ(refusal.body(),
            "Blackmarrowdelve is full: all 1 lines are busy. Please call again later.\n");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// A page that closes frees its line for whoever opens one next, however
// soon after: its caller's process may not have ended yet when the next
// page asks for its session.
TEST(WebServe, ALineAClosedPageFreesIsTheNextPagesHoweverSoonItOpens) {
  WebProcess server("127.0.0.1:0", {"--max-callers", "1"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  constexpr int pages = 20;
  for (int i = 0; i < pages; ++i) {
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> page(io);
    try {
      ASSERT_NO_FATAL_FAILURE(web_test::open_page(page, port)) << "page " << i;
    } catch (const std::exception& e) {
      FAIL() << "page " << i << ": " << e.what();
    }
    beast::get_lowest_layer(page).close();
  }
  for (int i = 0; i < pages; ++i)
    EXPECT_EQ(server.wait_for("caller_end").value("reason", ""), "hangup");
  EXPECT_EQ(server.end(SIGTERM), 0);
  for (const std::string& line : server.read_to_end())
    EXPECT_EQ(line.find("\"refused\""), std::string::npos) << line;
}

// A page that sends a message over the cap is closed with "too big", and
// one that then neither answers the close nor hangs up is let go of within
// the close's time, its end logged as the refused message it was.
TEST(WebServe, APageThatSentTooMuchAndIgnoresTheCloseIsLetGo) {
  WebProcess server("127.0.0.1:0");
  const int port = server.port();
  ASSERT_GT(port, 0);
  for (const std::size_t size : {9, 100, 70'000}) {
    SCOPED_TRACE(size);
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> page(io);
    ASSERT_NO_FATAL_FAILURE(web_test::open_page(page, port));
    server.wait_for("caller");
    // The whole message as one frame, written under the stream in one
    // write that our kernel takes at once: the server may drop the
    // connection once it has seen the frame's length, and a write of the
    // page's own still going on then would fail and leave the close unread.
    // (Masked with a key of zeros, the payload is as it stands.)
    // Its length in the fewest bytes, as a frame must give it.
    std::vector<std::uint8_t> frame = {0x82};
    const int length_bytes = size < 126 ? 0 : size < 65536 ? 2 : 8;
    frame.push_back(static_cast<std::uint8_t>(0x80 | (length_bytes == 0   ? size
                                                      : length_bytes == 2 ? 126
                                                                          : 127)));
    for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8)
      frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> shift));
    frame.insert(frame.end(), 4, 0);
    frame.insert(frame.end(), size, 1);
    const int socket = beast::get_lowest_layer(page).socket().native_handle();
    const int room = 1 << 20;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ASSERT_EQ(::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    // It reads nothing more and keeps the connection open.
    const Json end = server.wait_for("caller_end", std::chrono::seconds(8));
    EXPECT_EQ(end.value("reason", ""), "refused_message");
    EXPECT_EQ(end.value("status", 0), 129);
    // What it was sent last, had it read it: the close, "too big" (its
    // answer to it goes nowhere now).
    beast::error_code error;
    for (int i = 0; i < 1000 && !error; ++i)
      web_test::next_message(page, error);
    EXPECT_EQ(page.reason().code, websocket::close_code::too_big) << error.message();
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// Close codes from 5000 up are none an endpoint may send: the page is
// answered with a protocol error (1002), not its own code back.
TEST(WebServe, ACloseCodeNoEndpointMaySendIsAnsweredWithAProtocolError) {
  WebProcess server("127.0.0.1:0");
  const int port = server.port();
  ASSERT_GT(port, 0);
  for (const std::uint16_t code : {5000, 65535}) {
    SCOPED_TRACE(code);
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> page(io);
    ASSERT_NO_FATAL_FAILURE(web_test::open_page(page, port));
    server.wait_for("caller");
    beast::get_lowest_layer(page).expires_after(std::chrono::seconds(10));
    beast::error_code error;
    page.close(websocket::close_reason(code), error);
    EXPECT_EQ(page.reason().code, websocket::close_code::protocol_error) << error.message();
    const Json end = server.wait_for("caller_end");
    EXPECT_EQ(end.value("reason", ""), "refused_message");
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// SIGHUP opens the log by its name again: after a rotation has moved the
// file away, the lines go to a new one, and the server serves on.
TEST(WebServe, SighupOpensTheLogAgain) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("bmd_web_log_" + std::to_string(::getpid()) + ".jsonl");
  const auto rotated = std::filesystem::path(path.string() + ".1");
  std::filesystem::remove(path);
  std::filesystem::remove(rotated);
  WebProcess server("127.0.0.1:0", {"--log", path.string()});
  const std::string listen = support::wait_for_text(path, "\n");
  const Json line = Json::parse(listen.substr(0, listen.find('\n')), nullptr, false);
  const std::string address = line.value("address", "");
  ASSERT_FALSE(address.empty()) << listen;
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  std::filesystem::rename(path, rotated);
  ::kill(server.pid(), SIGHUP);
  {
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> page(io);
    // The server may still be opening its new file: the page's connection waits in line.
    ASSERT_NO_FATAL_FAILURE(web_test::open_page(page, port));
  }
  const std::string fresh = support::wait_for_text(path, "\"caller_end\"");
  EXPECT_NE(fresh.find("\"event\":\"caller\""), std::string::npos) << fresh;
  EXPECT_EQ(support::file_text(rotated).find("\"caller"), std::string::npos);
  EXPECT_EQ(server.end(SIGTERM), 0);
  std::filesystem::remove(path);
  std::filesystem::remove(rotated);
}

// A server out of descriptors still tells each connection it cannot take
// why, in a 503, and logs it; once descriptors are free again it serves.
TEST(WebServe, OutOfDescriptorsAConnectionIsToldAndLogged) {
  WebServerProcess server({}, [] { support::leave_descriptors(12); });
  const int port = server.port();
  ASSERT_GT(port, 0);
  // It has served before it runs out: a page, and a request cut off. (The
  // sanitizers check each type they meet once, on descriptors of their
  // own, and could not once there are none.)
  EXPECT_EQ(get_page(port, "127.0.0.1"), "HTTP/1.1 200 OK");
  ::close(send_and_hold(port, "127.0.0.1", unfinished));
  std::vector<int> held;
  int refused = 0;
  for (int i = 0; i < 24; ++i) {
    const int fd = send_and_hold(port, "127.0.6." + std::to_string(i + 1), "");
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) == 1) {
      const std::string answer = read_to_end(fd);
      EXPECT_EQ(answer.substr(0, 34), "HTTP/1.1 503 Service Unavailable\r\n");
      EXPECT_NE(answer.find("\r\n\r\nBlackmarrowdelve cannot take another call just now. Please "
                            "call again in a moment.\n"),
                std::string::npos)
          << answer;
      ++refused;
      ::close(fd);
    } else {
      held.push_back(fd);
    }
  }
  EXPECT_GT(held.size(), 0u);
  EXPECT_GT(refused, 0);
  for (int i = 0; i < refused; ++i)
    EXPECT_EQ(server.wait_for("refused").value("reason", ""), "out_of_descriptors");
  for (const int fd : held)
    ::close(fd);
  std::string answer;
  for (int i = 0; i < 50 && answer != "HTTP/1.1 200 OK"; ++i) {
    answer = get_page(port, "127.0.0.1");
    if (answer != "HTTP/1.1 200 OK")
      ::usleep(100'000);
  }
  EXPECT_EQ(answer, "HTTP/1.1 200 OK");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

}  // namespace
