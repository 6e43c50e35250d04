#pragma once
// The web server's connection handling on a loopback port for tests: each
// connection on its own thread (as each caller gets its own process), a
// session handler for those that reach /session.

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

  explicit LoopbackServer(Session session) : session_(std::move(session)) {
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
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(accept_io_);
      acceptor_.accept(socket, ec);
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      socket.non_blocking(false);
      connections_.emplace_back([this, s = std::move(socket)]() mutable {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket own(io, boost::asio::ip::tcp::v4(), s.release());
        auto link = host::web::serve_connection(io, std::move(own), std::chrono::seconds(20));
        if (link) {
          ++sessions_;
          session_(*link);
        }
      });
    }
  }

  Session session_;
  boost::asio::io_context accept_io_;
  boost::asio::ip::tcp::acceptor acceptor_{accept_io_};
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0};
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace web_test
