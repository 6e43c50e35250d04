// What the terminal host writes to the terminal: the bytes of each page and
// of the whole demo in each colour mode, and the CPU time the program takes
// over the demo on the real clock. The program runs on a pseudo-terminal of
// its own, as a user runs it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cpu_time.hpp"
#include "host/terminal/frame.hpp"
#include "host/terminal/renderer.hpp"
#include "support/headless_run.hpp"
#include "terminal/terminal_pty_run.hpp"

namespace {

constexpr std::string_view frame_begin = "\x1b[?2026h";
constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";

// The first row of a page with more than blanks and frame lines in it,
// trimmed, to name the page by.
std::string page_name(const support::Screen& s) {
  for (const std::string& row : s.text) {
    std::string name;
    for (const char c : row) {
      if (c >= 'A' && c <= 'z')
        name += c;
      else if (!name.empty() && c == ' ')
        name += c;
    }
    if (name.size() >= 12)
      return name.substr(0, 28);
  }
  return "(no text)";
}

struct PageFigure {
  int key_wait;  // counted from 1
  std::string name;
  std::size_t bytes;
};

struct RunFigures {
  std::vector<PageFigure> pages;
  std::size_t start = 0;  // the frame that clears the terminal at the start
  std::size_t demo = 0;   // from the intro page's last key to the closing page
  std::size_t total = 0;
  bool ok = false;
};

bool same_screen(const support::Screen& a, const support::Screen& b) {
  return a.cells == b.cells && a.cursor == b.cursor;
}

// Where the demo's mode 19 ends in `out` after `from`: the start and the end
// of the first frame that shows the cursor again (the closing page) after
// one that does not; nothing yet when it has not come.
std::optional<std::pair<std::size_t, std::size_t>> closing_page(const std::string& out,
                                                                std::size_t from) {
  bool mode_19_seen = false;
  for (std::size_t at = from;;) {
    const std::size_t begin = out.find(frame_begin, at);
    const std::size_t end =
        begin == std::string::npos ? begin : out.find(pty_run::frame_end, begin);
    if (end == std::string::npos)
      return std::nullopt;
    const bool cursor_shown = out.substr(begin, end - begin).find(show_cursor) != std::string::npos;
    if (mode_19_seen && cursor_shown)
      return std::pair{begin, end + pty_run::frame_end.size()};
    mode_19_seen = mode_19_seen || !cursor_shown;
    at = end;
  }
}

// The whole path on the virtual clock, one key at a time: the bytes each key
// brings until the next page is up. A page is one frame, written at the key
// wait it was drawn for; the demo is everything from its start to the closing
// page, whose frame shows the cursor again.
RunFigures measure_path(const std::string& colours) {
  RunFigures f;
  const std::string keys = pty_run::path_keys();
  const support::Run headless = support::run_headless(pty_run::as_key_script(keys));
  const std::vector<support::Screen> screens = headless.key_waits();
  if (headless.status != 0 || screens.size() != keys.size())
    return f;

  pty_run::PtyRun run({.arguments = {"--terminal", "--colours", colours, "--clock", "virtual"}});
  // The host's first frame clears the terminal; the title page is the next.
  if (!run.wait_for(pty_run::frame_end))
    return f;
  f.start = run.output().find(pty_run::frame_end) + pty_run::frame_end.size();
  if (!run.wait_for(pty_run::frame_end))
    return f;
  f.pages.push_back(
      {1, page_name(screens[0]),
       run.output().find(pty_run::frame_end, f.start) + pty_run::frame_end.size() - f.start});
  for (std::size_t n = 0; n + 1 < keys.size(); ++n) {
    const std::size_t from = run.output().size();
    run.type(std::string(1, keys[n]));
    const auto events = headless.after_key_wait(static_cast<int>(n + 1));
    const bool demo = std::any_of(events.begin(), events.end(), [](const host::Json& e) {
      return e.at("event") == "video_mode";
    });
    if (demo) {
      std::optional<std::pair<std::size_t, std::size_t>> closing;
      if (!run.wait_until([&](const std::string& out) {
            closing = closing_page(out, from);
            return closing.has_value();
          }))
        return f;
      f.demo = closing->first - from;
      f.pages.push_back(
          {static_cast<int>(n + 2), page_name(screens[n + 1]), closing->second - closing->first});
      continue;
    }
    if (same_screen(screens[n], screens[n + 1]))
      continue;
    std::size_t end = std::string::npos;
    if (!run.wait_until([&](const std::string& out) {
          end = out.find(pty_run::frame_end, from);
          return end != std::string::npos;
        }))
      return f;
    f.pages.push_back({static_cast<int>(n + 2), page_name(screens[n + 1]),
                       end + pty_run::frame_end.size() - from});
  }
  run.type(std::string(1, keys.back()));
  const pty_run::Ended end = run.wait_exit();
  f.total = run.output().size();
  f.ok = end.status == 0;
  return f;
}

void TerminalBytes(benchmark::State& state, const char* colours) {
  RunFigures f;
  for (auto _ : state) {
    f = measure_path(colours);
    if (!f.ok) {
      state.SkipWithError("the run through every page did not end with status 0");
      return;
    }
  }
  std::size_t largest = 0, sum = 0;
  std::fprintf(stderr, "\n--colours %s: bytes a page (key wait, page)\n", colours);
  for (const PageFigure& p : f.pages) {
    std::fprintf(stderr, "  %6zu  %3d  %s\n", p.bytes, p.key_wait, p.name.c_str());
    largest = std::max(largest, p.bytes);
    sum += p.bytes;
  }
  state.counters["largest_page"] = static_cast<double>(largest);
  state.counters["mean_page"] = static_cast<double>(sum) / static_cast<double>(f.pages.size());
  state.counters["start"] = static_cast<double>(f.start);
  state.counters["demo"] = static_cast<double>(f.demo);
  state.counters["whole_run"] = static_cast<double>(f.total);
}
BENCHMARK_CAPTURE(TerminalBytes, truecolor, "truecolor")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TerminalBytes, indexed_256, "256")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TerminalBytes, basic_16, "16")->Iterations(1)->Unit(benchmark::kMillisecond);

// The code page 437 profile through the same pages, from the screens of a
// headless run: the bytes each page brings after the one before, as a
// caller's terminal gets them, and each page whole on a cleared screen, as
// an .ANS file of the export holds it.
void Cp437Bytes(benchmark::State& state) {
  const support::Run headless = support::run_headless(pty_run::as_key_script(pty_run::path_keys()));
  const auto profile = host::terminal::OutputProfile::cp437();
  std::size_t largest = 0, sum = 0, whole_sum = 0, pages = 0;
  for (auto _ : state) {
    largest = sum = whole_sum = pages = 0;
    host::terminal::Renderer changes(profile);
    std::optional<support::Screen> last;
    for (const support::Screen& s : headless.key_waits()) {
      if (s.mode != "text" || (last && same_screen(*last, s)))
        continue;
      last = s;
      machine::Machine m;
      m.text.copy_from(s.cells);
      m.cursor = {s.cursor[0], s.cursor[1]};
      const host::terminal::Frame f = host::terminal::compose(m, profile, true);
      const std::size_t bytes = changes.render(f, {}).size();
      largest = std::max(largest, bytes);
      sum += bytes;
      whole_sum += host::terminal::Renderer(profile).page(f).size();
      ++pages;
    }
  }
  if (pages == 0) {
    state.SkipWithError("the headless run showed no page");
    return;
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["largest_page"] = static_cast<double>(largest);
  state.counters["mean_page"] = static_cast<double>(sum) / static_cast<double>(pages);
  state.counters["mean_whole_page"] = static_cast<double>(whole_sum) / static_cast<double>(pages);
}
BENCHMARK(Cp437Bytes)->Unit(benchmark::kMillisecond);

// The demo as a user sees it, on the real clock (about 65 s): the program's
// CPU time over the run, which before the demo only draws five pages, and
// that as a share of the demo's wall time.
void TerminalDemoCpuOnTheRealClock(benchmark::State& state) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    pty_run::PtyRun run({.arguments = {"--terminal"}});
    if (!run.wait_for(pty_run::frame_end)) {
      state.SkipWithError("no title page");
      return;
    }
    // The pages up to the demo take the program microseconds.
    run.type("\r\r\r\r2\r\r\r\r");
    const auto started = std::chrono::steady_clock::now();
    // Until the closing page. Patience of two minutes.
    const std::size_t from = run.output().size();
    bool closing = false;
    for (int tries = 0; tries < 4 && !closing; ++tries) {
      closing = run.wait_until(
          [&](const std::string& out) { return closing_page(out, from).has_value(); });
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.type("\x03");
    const pty_run::Ended end = run.wait_exit();
    if (!closing || end.status != 130) {
      state.SkipWithError("the demo did not reach its closing page");
      return;
    }
    cpu = cpu_seconds(end.usage);
  }
  state.counters["cpu_s"] = cpu;
  state.counters["wall_s"] = wall;
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(TerminalDemoCpuOnTheRealClock)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
