// bmdinfo --web as a sysop runs it: a real server process on 127.0.0.1, the
// page's connections made as a browser makes them, its log on a pipe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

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

// A page's file by GET on a connection kept alive, as a browser fetches it.
struct FileFetch {
  boost::asio::io_context io;
  beast::tcp_stream stream{io};
  explicit FileFetch(int port) { stream.connect(loopback(port)); }
  http::response<http::string_body> get(const std::string& target, int port) {
    return web_test::http_get(stream, static_cast<unsigned short>(port), target, true);
  }
};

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
  FileFetch second(port);
  web_test::ask_for_session(second.stream, static_cast<unsigned short>(port));
  beast::flat_buffer buffer;
  http::response<http::string_body> refusal;
  http::read(second.stream, buffer, refusal);
  EXPECT_EQ(refusal.result(), http::status::service_unavailable);
  EXPECT_EQ(refusal.body(),
            "Too many calls from your address at once (1). Please hang up one of them first.\n");
  const Json refused = server.wait_for("refused");
  EXPECT_EQ(refused.value("reason", ""), "max_per_address");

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

}  // namespace
