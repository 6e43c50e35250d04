#pragma once
// A static web server on a loopback port, as any static host serves the
// static page: the files of one folder by GET, each with its type (.wasm as
// application/wasm), 404 for anything else, each connection on its own
// thread and kept alive until the browser closes it or it idles.

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web_test {

class StaticServer {
 public:
  explicit StaticServer(std::filesystem::path folder) : folder_(std::move(folder)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~StaticServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : connections_)
      t.join();
  }

  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The files served, and the bytes of their bodies.
  int files_served() const { return files_; }
  std::uint64_t bytes_served() const { return bytes_; }

  static std::string content_type(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".png", "image/png"},
    };
    const auto t = types.find(file.extension().string());
    return t == types.end() ? "application/octet-stream" : t->second;
  }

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
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      socket.non_blocking(false);
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  // The file a request's target names in the folder: its name alone, no
  // folders, "/" the index.
  std::filesystem::path file_for(std::string target) const {
    if (const auto q = target.find('?'); q != std::string::npos)
      target.resize(q);
    if (target == "/")
      target = "/index.html";
    if (target.size() < 2 || target[0] != '/' || target.find('/', 1) != std::string::npos ||
        target.find("..") != std::string::npos)
      return {};
    return folder_ / target.substr(1);
  }

  void serve(boost::asio::ip::tcp::socket accepted) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.socket().assign(boost::asio::ip::tcp::v4(), accepted.release());
    // A read that waits longer ends the connection: a browser that keeps one
    // open and idle cannot hold the server's end up.
    const timeval idle{5, 0};
    ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    boost::beast::flat_buffer buffer;
    for (int requests = 0; requests < 1000 && !stop_; ++requests) {
      http::request<http::string_body> request;
      boost::beast::error_code ec;
      http::read(stream, buffer, request, ec);
      if (ec)
        break;
      http::response<http::string_body> response;
      response.version(request.version());
      response.keep_alive(request.keep_alive());
      const auto file = file_for(std::string(request.target()));
      std::ifstream in(file, std::ios::binary);
      if (request.method() == http::verb::get && !file.empty() && in) {
        response.result(http::status::ok);
        response.set(http::field::content_type, content_type(file));
        response.body().assign(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        ++files_;
        bytes_ += response.body().size();
      } else {
        response.result(http::status::not_found);
        response.set(http::field::content_type, "text/plain");
        response.body() = "not found\n";
      }
      response.prepare_payload();
      http::write(stream, response, ec);
      if (ec || !response.keep_alive())
        break;
    }
    boost::beast::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }

  std::filesystem::path folder_;
  boost::asio::io_context accept_io_;
  boost::asio::ip::tcp::acceptor acceptor_{accept_io_};
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> files_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace web_test
