// The browser page on loopback, in Debian's chromium, headless: how long a
// page takes from its start to its first picture, and 100 pages open at once,
// each shown the menu by its own session, with the CPU time the server's
// side spent on them. Not part of `make bench`: build/bench/web_page_bench.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include "cpu_time.hpp"
#include "support/headless_run.hpp"
#include "web/devtools.hpp"
#include "web/loopback_server.hpp"

namespace {

struct Menu {
  std::array<std::uint8_t, machine::screen_image_bytes> text{};
  machine::Position cursor;
  std::array<std::uint8_t, machine::vga_width * machine::vga_height> pixels{};
  machine::Palette palette{};
};

const Menu& menu() {
  static const Menu m = [] {
    Menu out;
    const auto screen = support::run_headless("\\r\\r\\r\\r9\\r\\r").key_waits().at(4);
    out.text = screen.cells;
    out.cursor = {screen.cursor[0], screen.cursor[1]};
    return out;
  }();
  return m;
}

// Each session sends the menu, then holds the page until it goes.
void menu_session(host::web::WebLink& link) {
  const Menu& m = menu();
  host::web::ScreenEncoder encoder;
  std::vector<host::web::Message> out;
  encoder.update({machine::VideoMode::text, m.text, m.cursor, m.pixels, &m.palette}, {}, out);
  for (const auto& message : out)
    link.send(message);
  for (int i = 0; i < 6000 && link.open(); ++i)
    link.receive(std::chrono::milliseconds(10));
}

void open_pages(benchmark::State& state) {
  const auto pages = static_cast<int>(state.range(0));
  menu();
  std::vector<double> first;
  double server_cpu = 0;
  for (auto _ : state) {
    web_test::LoopbackServer server(menu_session);
    web_test::Browser browser;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    std::vector<std::string> sessions;
    for (int i = 0; i < pages; ++i)
      sessions.push_back(browser.open_page(url, 1000, 700));
    first.clear();
    for (const auto& s : sessions) {
      if (!browser.wait_for(s, "typeof bmdPage === 'object' && bmdPage.firstPicture() !== null",
                            std::chrono::seconds(120))) {
        state.SkipWithError("a page did not reach the menu");
        return;
      }
      first.push_back(browser.evaluate(s, "bmdPage.firstPicture()").get<double>());
    }
    // This process's CPU is the server's side; the browser is another process.
    server_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    if (server.sessions() != pages)
      state.SkipWithError("not every page had its session");
  }
  std::sort(first.begin(), first.end());
  state.counters["pages"] = pages;
  state.counters["first_picture_ms_median"] = first[first.size() / 2];
  state.counters["first_picture_ms_max"] = first.back();
  state.counters["server_side_cpu_s"] = server_cpu;
}
BENCHMARK(open_pages)
    ->Name("WebPagesToTheMenu")
    ->Arg(1)
    ->Arg(100)
    ->ArgName("pages")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
