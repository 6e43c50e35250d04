// bmdinfo --web held against what a plain client and an attacker do, the
// real server process on 127.0.0.1: how long a page's WebSocket waits from
// its connect to the title's text (a plain WebSocket client, no browser),
// and how long a GET / from an address of its own takes while 1,000
// unfinished requests from 100 other addresses of 127.0.0.0/8 hold their
// connections open (slowloris), with how many of those GETs were answered.
//
// Not part of `make bench` (each case runs its own server):
//   build/bench/web_hold_bench

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "host/web/protocol.hpp"
#include "support/server_process.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<std::string> web_command(const std::vector<std::string>& options) {
  std::vector<std::string> words = {BMDINFO_PATH, "--web", "127.0.0.1:0"};
  if (::geteuid() == 0)
    words.insert(words.end(), {"--user", "nobody"});
  words.insert(words.end(), options.begin(), options.end());
  return words;
}

// The page's WebSocket from `from`: connected, its size said, and read up to
// the title's text; the time from the connect to the text, or a negative
// time when none came.
double title_ms(int port, const std::string& from) {
  boost::asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  auto& socket = beast::get_lowest_layer(ws).socket();
  const auto start = Steady::now();
  beast::error_code error;
  socket.open(tcp::v4());
  socket.bind({boost::asio::ip::make_address_v4(from), 0}, error);
  socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)},
                 error);
  if (error)
    return -1;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ws.set_option(websocket::stream_base::decorator(
      [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
  ws.binary(true);
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  ws.handshake(host, "/session", error);
  if (error)
    return -1;
  const auto size = host::web::size_message(640, 480);
  ws.write(boost::asio::buffer(size), error);
  for (int i = 0; i < 20 && !error; ++i) {
    beast::flat_buffer buffer;
    ws.read(buffer, error);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.cdata().data());
    if (!error && buffer.size() > 0 &&
        bytes[0] == static_cast<std::uint8_t>(host::web::ToPage::text)) {
      const double took = ms(Steady::now() - start);
      beast::get_lowest_layer(ws).close();
      return took;
    }
  }
  return -1;
}

void WebTitleOverAPlainWebSocket(benchmark::State& state) {
  support::ServerProcess server(web_command({"--max-callers", "64", "--max-per-address", "64"}));
  const int port = server.port();
  if (port <= 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  std::vector<double> took;
  int address = 1;
  for (auto _ : state) {
    // Each from an address of its own: a caller who hung up is counted until reaped.
    const double t = title_ms(port, "127.0.2." + std::to_string(address));
    address = address % 200 + 1;
    if (t < 0) {
      state.SkipWithError("no title came");
      break;
    }
    took.push_back(t);
    state.SetIterationTime(t / 1000.0);
  }
  server.end(SIGTERM);
  if (took.empty())
    return;
  std::sort(took.begin(), took.end());
  state.counters["title_median_ms"] = took[took.size() / 2];
  state.counters["title_worst_ms"] = took.back();
}
BENCHMARK(WebTitleOverAPlainWebSocket)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

// A connection from `from` that has sent the start of a request and nothing more.
int unfinished_request(int port, const std::string& from) {
  const int fd = support::connect_loopback(port, from.c_str());
  if (fd < 0)
    return -1;
  const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  if (::send(fd, start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A whole GET / from `from`: the status, or 0 when no status line came.
int get_page(int port, const std::string& from) {
  const int fd = support::connect_loopback(port, from.c_str());
  if (fd < 0)
    return 0;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  int status = 0;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    const std::string line = support::read_line(fd, std::chrono::seconds(5));
    if (line.starts_with("HTTP/1.1 ") && line.size() >= 12)
      status = std::stoi(line.substr(9, 3));
  }
  ::close(fd);
  return status;
}

void WebGetWhileASlowlorisHolds(benchmark::State& state) {
  support::ServerProcess server(web_command({}));
  const int port = server.port();
  if (port <= 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  // 1,000 unfinished requests, 10 from each of 100 addresses.
  std::vector<int> held;
  for (int a = 0; a < 100; ++a) {
    for (int i = 0; i < 10; ++i) {
      const int fd = unfinished_request(port, "127.0.1." + std::to_string(a + 1));
      if (fd >= 0)
        held.push_back(fd);
    }
  }
  // Give the server a moment to take them all.
  ::usleep(200'000);
  int still_open = 0;
  for (const int fd : held) {
    pollfd p{fd, POLLIN, 0};
    still_open += ::poll(&p, 1, 0) == 0;
  }
  std::vector<double> took;
  int answered = 0;
  int refused = 0;
  for (auto _ : state) {
    const auto start = Steady::now();
    const int status = get_page(port, "127.0.3.1");
    const double t = ms(Steady::now() - start);
    answered += status == 200;
    refused += status != 200;
    took.push_back(t);
    state.SetIterationTime(t / 1000.0);
  }
  for (const int fd : held)
    ::close(fd);
  server.end(SIGTERM);
  std::sort(took.begin(), took.end());
  state.counters["held_open"] = still_open;
  state.counters["get_answered_200"] = answered;
  state.counters["get_not_200"] = refused;
  state.counters["get_median_ms"] = took[took.size() / 2];
  state.counters["get_worst_ms"] = took.back();
}
BENCHMARK(WebGetWhileASlowlorisHolds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
