#pragma once
// A static web server on a loopback port, as any static host serves the
// static page: the files of one folder by GET, each with its type (.wasm as
// application/wasm), 404 for anything else, each connection on its own
// thread (the loopback server's) and kept alive until the browser closes it
// or it idles.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "web/loopback_server.hpp"

namespace web_test {

class StaticServer {
 public:
  explicit StaticServer(std::filesystem::path folder) : folder_(std::move(folder)) {}

  unsigned short port() const { return server_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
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

  void serve(int socket) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.socket().assign(boost::asio::ip::tcp::v4(), socket);
    // A read that waits longer ends the connection: a browser that keeps one
    // open and idle cannot hold the server's end up.
    const timeval idle{5, 0};
    ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    boost::beast::flat_buffer buffer;
    for (int requests = 0; requests < 1000; ++requests) {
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
  // Last: its connections' threads end before what they use goes.
  LoopbackServer server_{LoopbackServer::Connection([this](int socket) { serve(socket); })};
};

}  // namespace web_test
