// The ending signals' rule on a page's session: bmdinfo --web on 127.0.0.1,
// a page's WebSocket open, the signals sent to the caller's process the
// server made for it. The server hands its sessions SIGHUP as it came to it;
// SIGINT and SIGTERM are the server's own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/ending_signal_table.hpp"
#include "support/server_process.hpp"
#include "web/page_client.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::vector<std::string> web_server_command() {
  std::vector<std::string> words = {BMDINFO_PATH, "--web", "127.0.0.1:0", "--clock", "virtual"};
  if (::geteuid() == 0)
    words.insert(words.end(), {"--user", "nobody"});
  return words;
}

class PageRun : public support::SignalledRun {
 public:
  explicit PageRun(const std::vector<int>& ignored) : server_(web_server_command(), ignored) {
    const int port = server_.port();
    if (port <= 0)
      return;
    web_test::open_page(page_, static_cast<unsigned short>(port));
    server_.wait_for("caller");
    caller_ = support::newest_child(server_.pid());
    // Reads of the page's messages give up after a bounded while.
    const timeval patience{20, 0};
    ::setsockopt(beast::get_lowest_layer(page_).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                 &patience, sizeof patience);
  }
  ~PageRun() override { server_.end(SIGTERM); }

  pid_t pid() override { return caller_; }
  void pump() override { ::usleep(10'000); }
  // In order: the page was told the line closed, not left with a broken one.
  support::RunEnd end() override {
    const std::string closed = web_test::read_to_close(page_, nullptr);
    const support::ServerProcess::Json ended = server_.wait_for("caller_end");
    return {ended.value("status", -1), closed.empty() || closed.front() != '('};
  }

 private:
  support::ServerProcess server_;
  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> page_{io_};
  pid_t caller_ = 0;
};

TEST(WebSignals, TheEndingSignalsRule) {
  support::expect_the_ending_signal_rule(
      [](const std::vector<int>& ignored) { return std::make_unique<PageRun>(ignored); }, {SIGHUP});
}

}  // namespace
