// One browser caller's process as the callers' server runs it: files only,
// or the program over the WebSocket, and what it reports of the call.

#include "host/web/caller.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/exit_status.hpp"
#include "host/web/protocol.hpp"
#include "host/web/server.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Whether a connection waits on `acceptor` within a bounded while.
bool connection_waiting(tcp::acceptor& acceptor) {
  pollfd p{acceptor.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 20'000) == 1;
}

// A caller's process on one loopback connection, in a thread: its status
// and the lines it reported to the server.
class CallerRun {
 public:
  CallerRun() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    if (::pipe2(report_, O_CLOEXEC) != 0)
      throw std::runtime_error("no pipe");
    status_ = std::async(std::launch::async, [this] {
      tcp::socket socket(io_);
      if (!connection_waiting(acceptor_)) {
        ::close(report_[1]);
        return -1;
      }
      acceptor_.accept(socket);
      host::caller::Call call(socket.native_handle(), 1, "127.0.0.1", report_[1]);
      host::web::WebCallerSettings settings;
      settings.clock = host::ClockKind::virtual_clock;
      const int status = host::web::run_web_caller(socket.release(), &call, settings);
      ::close(report_[1]);
      return status;
    });
  }
  ~CallerRun() {
    if (status_.valid())
      status_.wait_for(std::chrono::seconds(20));
    ::close(report_[0]);
  }

  unsigned short port() const { return port_; }

  // The status, once the caller's run has ended (-1 if it did not, a bounded while on).
  int status() {
    if (status_.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return -1;
    return status_.get();
  }
  // Every line reported, once the run has ended.
  std::vector<nlohmann::json> reports() {
    std::string text;
    char buffer[512];
    for (int i = 0; i < 1000; ++i) {
      const ssize_t n = ::read(report_[0], buffer, sizeof buffer);
      if (n <= 0)
        break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<nlohmann::json> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    return lines;
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  int report_[2] = {-1, -1};
  std::future<int> status_;
};

TEST(WebCaller, ACallerWhoOnlyFetchesThePageIsServedAndNotReported) {
  CallerRun run;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), run.port()));
  http::request<http::string_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(run.port()));
  request.keep_alive(false);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_NE(response.body().find("<canvas"), std::string::npos);
  EXPECT_EQ(run.status(), 0);
  EXPECT_TRUE(run.reports().empty());
}

// What the page does once its first picture has come, and how the run ends.
struct Ending {
  const char* name;
  std::function<void(websocket::stream<beast::tcp_stream>&)> act;
  int status;
  const char* reason;  // null: no reason reported
};

TEST(WebCaller, ThePageSessionIsReportedWithItsSizeAndEndsAsThePageEndsIt) {
  const std::vector<Ending> endings = {
      {"a closed tab",
       [](auto& ws) {
         beast::error_code ignored;
         beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
         beast::get_lowest_layer(ws).close();
       },
       host::exit_status::hung_up, "hangup"},
      {"Ctrl-C", [](auto& ws) { ws.write(boost::asio::buffer(host::web::break_message())); },
       host::exit_status::interrupted, nullptr},
      {"a message the page never sends",
       [](auto& ws) {
         ws.write(boost::asio::buffer(host::web::Message{9, 9}));
       },
       host::exit_status::hung_up, "refused_message"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    CallerRun run;
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(boost::asio::ip::address_v4::loopback(), run.port()));
    const std::string host = "127.0.0.1:" + std::to_string(run.port());
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
    ws.binary(true);
    ws.handshake(host, "/session");
    ws.write(boost::asio::buffer(host::web::size_message(640, 480)));
    // The first picture comes at once: the mode, then the text.
    bool text = false;
    for (int i = 0; i < 10 && !text; ++i) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      const auto* bytes = static_cast<const std::uint8_t*>(buffer.cdata().data());
      text = buffer.size() > 0 && bytes[0] == static_cast<std::uint8_t>(host::web::ToPage::text);
    }
    ASSERT_TRUE(text);
    ending.act(ws);
    EXPECT_EQ(run.status(), ending.status);
    const auto reports = run.reports();
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              (nlohmann::json{{"terminal", "browser"}, {"encoding", "web"}, {"size", {640, 480}}}));
    if (ending.reason) {
      ASSERT_EQ(reports.size(), 2u);
      EXPECT_EQ(reports[1], (nlohmann::json{{"reason", ending.reason}}));
    } else {
      EXPECT_EQ(reports.size(), 1u);
    }
  }
}

TEST(WebCaller, AKeptAliveConnectionWithNoFurtherRequestIsClosed) {
  boost::asio::io_context server_io;
  tcp::acceptor acceptor(server_io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  auto served = std::async(std::launch::async, [&] {
    boost::asio::io_context io;
    tcp::socket socket(io);
    if (!connection_waiting(acceptor))
      return false;
    acceptor.accept(socket);
    tcp::socket own(io, tcp::v4(), socket.release());
    // The first request may take long; an idle kept-alive connection may not.
    return host::web::serve_connection(io, std::move(own), std::chrono::seconds(60),
                                       std::chrono::milliseconds(200)) == nullptr;
  });
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.keep_alive(true);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  ASSERT_TRUE(response.keep_alive());
  // The server closes it well before the first request's limit.
  stream.expires_after(std::chrono::seconds(20));
  beast::error_code error;
  http::read(stream, buffer, response, error);
  EXPECT_EQ(error, http::error::end_of_stream);
  ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(served.get());
}

}  // namespace
