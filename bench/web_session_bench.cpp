// One page's session on loopback, the program itself through the demo on
// the virtual clock: the bytes of the messages it sends at each key wait and
// through the demo's mode 19, and the CPU time of the session's thread. A
// client on the other end reads everything and types each key once the
// program waits for it, as a page does.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cpu_time.hpp"
#include "host/web/server.hpp"
#include "host/web/session.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

struct Waits {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> bytes_at;  // bytes sent by each key wait
  std::vector<bool> vga_at;             // mode 19 was shown since the wait before
  bool ended = false;
};

class CountingSession : public host::web::WebSession {
 public:
  CountingSession(host::web::WebLink& link, Waits& waits)
      : WebSession(link, host::ClockKind::virtual_clock), waits_(waits) {}

 protected:
  void on_event(const machine::Machine& m, const machine::Event& event) override {
    WebSession::on_event(m, event);
    if (const auto* set = std::get_if<machine::VideoModeSet>(&event))
      vga_since_wait_ = vga_since_wait_ || set->requested == 19;
  }
  void waiting(const machine::Machine& m) override {
    std::lock_guard lock(waits_.mutex);
    waits_.bytes_at.push_back(bytes_sent());
    waits_.vga_at.push_back(vga_since_wait_ || m.mode == machine::VideoMode::vga);
    vga_since_wait_ = false;
    waits_.changed.notify_all();
  }

 private:
  Waits& waits_;
  bool vga_since_wait_ = false;
};

void WebSessionThroughTheDemo(benchmark::State& state) {
  // Title, banner, the menu, choice 2 and the demo, then 9 and the credits.
  const std::string keys = "\r\r\r\r2\r\r\r\r\r\r\r\r9\r\r";
  for (auto _ : state) {
    Waits waits;
    double cpu = 0;
    std::uint64_t total = 0;
    boost::asio::io_context accept_io;
    tcp::acceptor acceptor(accept_io, {boost::asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
      boost::asio::io_context io;
      tcp::socket socket(io);
      acceptor.accept(socket);
      auto link = host::web::serve_connection(io, std::move(socket));
      if (link) {
        CountingSession session(*link, waits);
        const double before = cpu_seconds(RUSAGE_THREAD);
        host::run(session, {true, true}, {&session});
        cpu = cpu_seconds(RUSAGE_THREAD) - before;
        total = session.bytes_sent();
      }
      std::lock_guard lock(waits.mutex);
      waits.ended = true;
      waits.changed.notify_all();
    });

    boost::asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect({boost::asio::ip::address_v4::loopback(), port});
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
    ws.binary(true);
    ws.handshake(host, "/session");
    std::thread reader([&] {
      beast::error_code error;
      for (int i = 0; i < 10'000'000 && !error; ++i) {
        beast::flat_buffer buffer;
        ws.read(buffer, error);
      }
    });
    for (std::size_t k = 0; k < keys.size(); ++k) {
      std::unique_lock lock(waits.mutex);
      if (!waits.changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return waits.bytes_at.size() > k || waits.ended; }) ||
          waits.ended)
        break;
      lock.unlock();
      const host::web::Message key =
          host::web::key_message(machine::Key::single(static_cast<std::uint8_t>(keys[k])));
      ws.write(boost::asio::buffer(key));
    }
    {
      std::unique_lock lock(waits.mutex);
      waits.changed.wait_for(lock, std::chrono::seconds(60), [&] { return waits.ended; });
    }
    server.join();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    reader.join();

    if (waits.bytes_at.size() < keys.size()) {
      state.SkipWithError("the session did not reach every key wait");
      break;
    }
    // What each text page cost, and what the demo cost: the steps between
    // key waits in which mode 19 was shown.
    double page_bytes = 0, pages = 0, demo_bytes = 0, demo_steps = 0;
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < waits.bytes_at.size(); ++i) {
      const double step = static_cast<double>(waits.bytes_at[i] - previous);
      previous = waits.bytes_at[i];
      if (waits.vga_at[i]) {
        demo_bytes += step;
        ++demo_steps;
      } else {
        page_bytes += step;
        ++pages;
      }
    }
    state.counters["key_waits"] = static_cast<double>(waits.bytes_at.size());
    state.counters["demo_steps"] = demo_steps;
    state.counters["bytes_per_page"] = pages > 0 ? page_bytes / pages : 0;
    state.counters["demo_bytes"] = demo_bytes;
    state.counters["total_bytes"] = static_cast<double>(total);
    state.counters["session_cpu_s"] = cpu;
  }
}
BENCHMARK(WebSessionThroughTheDemo)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
