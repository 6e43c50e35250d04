// One browser caller's process as the callers' server runs it: files only,
// or the program over the WebSocket, and what it reports of the call.

#include "host/web/caller.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/speaker_synth.hpp"
#include "host/exit_status.hpp"
#include "host/web/protocol.hpp"
#include "host/web/server.hpp"
#include "web/page_client.hpp"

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

host::web::WebCallerSettings on_virtual_clock(host::SessionLimits limits = {}) {
  host::web::WebCallerSettings settings;
  settings.clock = host::ClockKind::virtual_clock;
  settings.limits = limits;
  return settings;
}

// A caller's process on one loopback connection, in a thread: the page's
// request for its session read as the server's front end reads it, then the
// caller's run; its status and the lines it reported to the server.
class CallerRun {
 public:
  explicit CallerRun(host::web::WebCallerSettings settings = on_virtual_clock()) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report_) != 0)
      throw std::runtime_error("no socket pair");
    status_ = std::async(std::launch::async, [this, settings] {
      tcp::socket socket(io_);
      if (!connection_waiting(acceptor_)) {
        ::close(report_[1]);
        return -1;
      }
      acceptor_.accept(socket);
      auto session = host::web::serve_files(io_, std::move(socket));
      if (!session) {
        ::close(report_[1]);
        return -1;
      }
      const int fd = session->socket.release();
      host::server::Call call(fd, 1, "127.0.0.1", report_[1]);
      const int status = host::web::run_web_caller(fd, session->request, &call, settings);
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
  // The server's end of the report channel.
  int server_end() const { return report_[0]; }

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
         // A tab closes its connection with a FIN, behind what it sent; a
         // reset while the page still had pictures unread could throw away
         // its size before the session read it.
         auto& socket = beast::get_lowest_layer(ws).socket();
         beast::error_code error;
         socket.shutdown(tcp::socket::shutdown_send, error);
         char sink[4096];
         for (int i = 0; i < 100000 && !error; ++i)
           socket.read_some(boost::asio::buffer(sink), error);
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
    ASSERT_NO_FATAL_FAILURE(web_test::open_page(ws, run.port()));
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

// The page's limits: a key wait with no key, and the whole session, end it
// with 124, the reason for the log, and the goodbye as the close's reason
// for the page to show.
TEST(WebCaller, TheTimeLimitsEndThePageSessionWithTheirReasonAndGoodbye) {
  using std::chrono::milliseconds;
  struct Limit {
    const char* name;
    host::SessionLimits limits;
    const char* reason;
    const char* goodbye;
  };
  const Limit cases[] = {
      {"idle",
       {milliseconds(300), std::nullopt},
       "idle",
       "No key for too long: the line is closed. Goodbye from Blackmarrowdelve!"},
      {"session time",
       {std::nullopt, milliseconds(400)},
       "session_time",
       "Your time is up. Goodbye from Blackmarrowdelve!"},
  };
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.name);
    CallerRun run(on_virtual_clock(c.limits));
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    ASSERT_NO_FATAL_FAILURE(web_test::open_page(ws, run.port()));
    EXPECT_EQ(web_test::read_to_close(ws, nullptr), c.goodbye);
    EXPECT_EQ(run.status(), host::exit_status::timed_out);
    const auto reports = run.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (nlohmann::json{{"reason", c.reason}}));
  }
}

// Two minutes before the session's end the page's bottom line warns, over
// the screen; the warning goes with the key wait (here ended by the idle
// limit), and the page is as the program drew it again.
TEST(WebCaller, TheWarningOfTheTimeLeftIsOverTheBottomLineInAKeyWait) {
  CallerRun run(on_virtual_clock({std::chrono::seconds(3), std::chrono::minutes(2)}));
  boost::asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  web_test::PageScreen page;
  ASSERT_NO_FATAL_FAILURE(web_test::open_page(ws, run.port(), &page));
  constexpr std::size_t bottom = 2 * 80 * 24;
  const auto bottom_line = [&] {
    return std::vector<std::uint8_t>(page.cells.begin() + bottom, page.cells.end());
  };
  std::vector<std::uint8_t> warned;
  const std::string warning = " Time is nearly up: 2 minutes left on Blackmarrowdelve.";
  for (std::size_t column = 0; column < 80; ++column) {
    warned.push_back(column < warning.size() ? static_cast<std::uint8_t>(warning[column]) : ' ');
    warned.push_back(0x4E);  // yellow on red
  }
  bool seen = false;
  beast::error_code error;
  for (int i = 0; i < 1000 && !seen; ++i) {
    const auto message = web_test::next_message(ws, error);
    if (!message)
      break;
    ASSERT_TRUE(page.apply(*message));
    seen = bottom_line() == warned;
  }
  EXPECT_TRUE(seen);
  web_test::read_to_close(ws, &page);
  // The title's own bottom line, its prompt.
  std::string text;
  for (std::size_t column = 0; column < 80; ++column)
    text += static_cast<char>(page.cells[bottom + 2 * column]);
  EXPECT_NE(text.find("[Press Enter"), std::string::npos) << text;
  EXPECT_EQ(run.status(), host::exit_status::timed_out);
}

// Keys typed faster than the program reads them wait in the type-ahead
// queue: fifteen fit, and each key past them is lost with a short beep, as
// on a PC. The keys come in one write, so all reach the session at once.
TEST(WebCaller, AKeyThatFindsTheTypeAheadQueueFullIsLostWithAShortBeep) {
  for (const int keys : {15, 16, 20}) {
    SCOPED_TRACE(keys);
    CallerRun run;
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    ASSERT_NO_FATAL_FAILURE(web_test::open_page(ws, run.port()));
    // Masked binary frames, as a browser sends them.
    std::vector<std::uint8_t> frames;
    const std::uint8_t mask[4] = {0x5a, 0x17, 0xc3, 0x0e};
    for (int i = 0; i < keys; ++i) {
      const host::web::Message key = host::web::key_message(machine::Key::single('x'));
      frames.insert(frames.end(), {0x82, static_cast<std::uint8_t>(0x80 | key.size())});
      frames.insert(frames.end(), std::begin(mask), std::end(mask));
      for (std::size_t b = 0; b < key.size(); ++b)
        frames.push_back(key[b] ^ mask[b % 4]);
    }
    boost::asio::write(beast::get_lowest_layer(ws).socket(), boost::asio::buffer(frames));
    ws.write(boost::asio::buffer(host::web::break_message()));
    int beeps = 0;
    beast::error_code error;
    for (int i = 0; i < 100000; ++i) {
      const auto m = web_test::next_message(ws, error);
      if (!m)
        break;
      // The bell the program rings itself is the longer beep.
      if (m->size() == 3 && (*m)[0] == static_cast<std::uint8_t>(host::web::ToPage::beep) &&
          ((*m)[1] | ((*m)[2] << 8)) == host::audio::full_queue_beep_length.count())
        ++beeps;
    }
    EXPECT_EQ(beeps, keys - 15);
    EXPECT_EQ(run.status(), host::exit_status::interrupted);
  }
}

// One connection to a loopback port of its own, served in a thread by
// `serve`; what it returns, or nothing if it did not end within a bounded
// while.
class OneConnection {
 public:
  using Serve = std::function<bool(boost::asio::io_context&, tcp::socket)>;
  explicit OneConnection(Serve serve) {
    result_ = std::async(std::launch::async, [this, serve] {
      boost::asio::io_context io;
      tcp::socket socket(io);
      if (!connection_waiting(acceptor_))
        return false;
      acceptor_.accept(socket);
      return serve(io, std::move(socket));
    });
  }
  ~OneConnection() {
    if (result_.valid())
      result_.wait_for(std::chrono::seconds(20));
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::optional<bool> result() {
    if (result_.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return std::nullopt;
    return result_.get();
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, {boost::asio::ip::address_v4::loopback(), 0}};
  std::future<bool> result_;
};

TEST(WebCaller, AKeptAliveConnectionWithNoFurtherRequestIsClosed) {
  OneConnection served([](boost::asio::io_context& io, tcp::socket socket) {
    // The first request may take long; an idle kept-alive connection may not.
    return host::web::serve_connection(io, std::move(socket), std::chrono::seconds(60),
                                       std::chrono::milliseconds(200)) == nullptr;
  });
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), served.port()));
  ASSERT_TRUE(web_test::http_get(stream, served.port(), "/", true).keep_alive());
  // The server closes it well before the first request's limit.
  stream.expires_after(std::chrono::seconds(20));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code error;
  http::read(stream, buffer, response, error);
  EXPECT_EQ(error, http::error::end_of_stream);
  EXPECT_EQ(served.result(), true);
}

// A page that waits for a key sends nothing: the server pings it when the
// line has been quiet, which keeps a proxy between from hanging up, and a
// page that answers no ping has gone.
TEST(WebCaller, AQuietPageIsPingedAndOneThatNeverAnswersHasGone) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "a page that answers" : "a page that never answers");
    // The server's side: the link, looked at as a key wait looks at it, for
    // long enough to ping several times and to give up on a silent page.
    OneConnection link_open([](boost::asio::io_context& io, tcp::socket socket) {
      const auto link = host::web::serve_connection(io, std::move(socket), std::chrono::seconds(20),
                                                    host::web::keep_alive_idle, {},
                                                    std::chrono::milliseconds(200));
      if (!link)
        return false;
      for (int i = 0; i < 30 && link->open(); ++i)
        link->receive(std::chrono::milliseconds(50));
      return link->open();
    });
    const auto port = link_open.port();
    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
    ws.handshake(host, "/session");
    int pings = 0;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      pings += kind == websocket::frame_type::ping;
    });
    // Beast answers a ping while it reads; a page that never reads never answers.
    // It reads until the server's side has looked its while and gone.
    beast::flat_buffer buffer;
    if (answers) {
      ws.async_read(buffer, [](beast::error_code, std::size_t) {});
      io.run_for(std::chrono::seconds(10));
    }
    EXPECT_EQ(link_open.result(), answers);
    if (answers) {
      EXPECT_GE(pings, 2);
    }
  }
}

}  // namespace
