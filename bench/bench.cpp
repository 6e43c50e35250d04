// Speed of the things a user waits for: drawing the menu page, and a whole
// headless run to the menu and back out.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <sstream>

#include "app/program.hpp"
#include "console/console.hpp"
#include "host/headless/headless_host.hpp"
#include "host/headless/outputs.hpp"
#include "host/key_script.hpp"

namespace {

// The menu page with its banner, prompt and credits: its three key reads are
// fed from the queue, and the credits page's two more.
void MainMenuPage(benchmark::State& state) {
  for (auto _ : state) {
    machine::Machine m;
    console::Console con(m);
    for (const char c : std::string_view("\r\r4\r\r"))
      m.type(machine::Key::single(static_cast<std::uint8_t>(c)));
    benchmark::DoNotOptimize(app::show_main_menu(con));
    benchmark::DoNotOptimize(m.text.bytes().data());
  }
}
BENCHMARK(MainMenuPage);

// A whole headless run of `keys`, with the trace (range 1) or without (0),
// which must end with status 0. The trace goes to /dev/null through the
// buffered stream --trace writes with; its size is measured once, apart.
void headless_run(benchmark::State& state, std::string_view keys) {
  const bool traced = state.range(0) != 0;
  std::FILE* out = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    host::DescriptorStream file(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    host::TraceWriter trace(file.stream());
    host::HeadlessSettings settings{host::parse_key_script(keys)};
    const auto end = host::run_headless(std::move(settings), traced ? &trace : nullptr, out);
    benchmark::DoNotOptimize(end);
    if (end.status != 0 || !trace.ok())
      state.SkipWithError("the run did not end with status 0 and its whole trace");
  }
  std::ostringstream text;
  host::TraceWriter trace(text);
  host::run_headless({host::parse_key_script(keys)}, traced ? &trace : nullptr, out);
  std::fclose(out);
  state.counters["trace_bytes"] = static_cast<double>(text.str().size());
}

// Title, banner, menu, 9, credits; with and without the trace.
void HeadlessRunToTheMenuAndBack(benchmark::State& state) {
  headless_run(state, "\\r\\r\\r\\r9\\r\\r");
}
BENCHMARK(HeadlessRunToTheMenuAndBack)->Arg(0)->Arg(1)->ArgName("traced");

// Menu choice 2: the intro page, all of mode 19 on the virtual clock (about
// 65 s of machine time), the closing page, and out with 9.
void HeadlessDemoRun(benchmark::State& state) {
  headless_run(state, "\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r");
}
BENCHMARK(HeadlessDemoRun)->Arg(0)->Arg(1)->ArgName("traced")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
