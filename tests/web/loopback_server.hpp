#pragma once
// A server on a loopback port for tests and benchmarks: each connection on
// its own thread (as each caller gets its own process), answered by the web
// server's connection handling with a session handler for those that reach
// /session, or by a handler of the test's own.

#include <poll.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/web/server.hpp"

namespace web_test {

class LoopbackServer {
 public:
  using Session = std::function<void(host::web::WebLink&)>;
  // A connection's descriptor, the handler's to close.
  using Connection = std::function<void(int socket)>;

  // Each connection answered as the web server answers it, `session` run for
  // those that reach /session.
  explicit LoopbackServer(Session session)
      : LoopbackServer(Connection([this, session = std::move(session)](int socket) {
          boost::asio::io_context io;
          boost::asio::ip::tcp::socket own(io, boost::asio::ip::tcp::v4(), socket);
          auto link = host::web::serve_connection(io, std::move(own), std::chrono::seconds(20));
          if (link) {
            ++sessions_;
            session(*link);
          }
        })) {}
  // Each connection handed to `serve` as it comes.
  explicit LoopbackServer(Connection serve) : serve_(std::move(serve)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : connections_)
      t.join();
  }

  unsigned short port() const { return port_; }
  int sessions() const { return sessions_; }

 private:
  void accept_loop() {
    // Bounded: a test that forgets to finish still ends.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!stop_ && std::chrono::steady_clock::now() < give_up) {
      // Asleep until a connection comes, or a look at stop_ after 50 ms.
      pollfd waiting{acceptor_.native_handle(), POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1)
        continue;
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(accept_io_);
      acceptor_.accept(socket, ec);
      if (ec)
        continue;
      socket.non_blocking(false);
      connections_.emplace_back([this, fd = socket.release()] { serve_(fd); });
    }
  }

  Connection serve_;
  boost::asio::io_context accept_io_;
  boost::asio::ip::tcp::acceptor acceptor_{accept_io_};
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0};
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace web_test
