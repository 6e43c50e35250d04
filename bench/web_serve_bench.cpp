// bmdinfo --web as a sysop runs it, in Debian's chromium, headless: the real
// server process on 127.0.0.1 and its callers' processes, pages opened on
// its address in one browser. For 1 and for 100 pages at once: how long each
// page takes from its start to its first picture and to the main menu, a
// person's Enters typed into it at each screen, and the CPU time of the
// server and of its callers' processes a page. Then one page on the virtual
// clock through the demo and back to the menu: its caller's CPU time and the
// bytes its WebSocket received.
//
// Not part of `make bench` (it needs chromium and takes about a minute):
//   taskset -c 2-14 build/bench/web_serve_bench
// A page that does not reach a screen in time makes its case an error, never
// a figure.

#include <dirent.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pictures.hpp"
#include "support/server_process.hpp"
#include "web/devtools.hpp"

namespace {

namespace fs = std::filesystem;
using web_test::Json;
using Steady = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// What the page must show, and what a person types at each screen.

// FNV-1a over a picture's RGB bytes; the page works out the same of its own.
std::uint32_t picture_hash(const std::vector<std::uint8_t>& rgb) {
  std::uint32_t h = 0x811c9dc5u;
  for (const std::uint8_t b : rgb)
    h = (h ^ b) * 0x01000193u;
  return h;
}

// One screen the program shows and waits on, and the keys typed there: one
// for each key wait the program makes on it.
struct Step {
  std::uint32_t picture = 0;
  std::string keys;
};

// The screens of a headless run typing `keys` (one character a key, '\r'
// for Enter), consecutive key waits on the same picture as one screen. The
// run ends at the key wait after the last key: that screen is the last step,
// where nothing is typed. Empty if the run made no screenshots.
std::vector<Step> steps_for(const std::string& keys) {
  const fs::path folder =
      fs::temp_directory_path() / ("bmd-web-serve-bench-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::string script;
  for (const char k : keys)
    script += k == '\r' ? std::string("\\r") : std::string(1, k);
  const std::string command = std::string(BMDINFO_PATH) + " --headless --keys '" + script +
                              "' --screenshots " + (folder / "shots").string() +
                              " > /dev/null 2>&1";
  std::vector<fs::path> shots;
  if (std::system(command.c_str()) != -1 && fs::is_directory(folder / "shots", ec)) {
    for (const auto& entry : fs::directory_iterator(folder / "shots"))
      if (entry.path().filename().string().find("key_wait") != std::string::npos)
        shots.push_back(entry.path());
  }
  std::sort(shots.begin(), shots.end());
  std::vector<Step> steps;
  if (shots.size() == keys.size() + 1) {
    for (std::size_t i = 0; i < shots.size(); ++i) {
      const auto picture = support::read_png(shots[i]);
      if (picture.width == 0)
        return {};
      const std::uint32_t h = picture_hash(picture.rgb);
      if (steps.empty() || steps.back().picture != h)
        steps.push_back({h, {}});
      if (i < keys.size())
        steps.back().keys += keys[i];
    }
  }
  fs::remove_all(folder, ec);
  return steps;
}

// Put into every page before its own script: a count of the bytes its
// WebSocket receives, and a watch that, whenever messages have come in,
// works out the picture's hash (blinking held shown, as the screenshots
// have it) and records when it became one of `targets`.
std::string page_script(const std::vector<Step>& steps) {
  std::string targets;
  for (const Step& s : steps)
    targets += (targets.empty() ? "" : ",") + std::to_string(s.picture);
  return R"JS(
(() => {
  const Native = window.WebSocket;
  const watch = { bytes: 0, seen: [], keys: [], last: null, count: -1, held: false };
  window.addEventListener("keydown", () => watch.keys.push(performance.now()), true);
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        watch.bytes += e.data.byteLength !== undefined ? e.data.byteLength : e.data.length;
      });
    }
  };
  const targets = new Set([)JS" +
         targets + R"JS(]);
  const hashOf = (base64) => {
    const s = atob(base64);
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; ++i) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193);
    return h >>> 0;
  };
  const look = () => {
    if (typeof bmdPage !== "object") return;
    if (!watch.held) {
      bmdPage.holdBlink(true);
      watch.held = true;
    }
    const n = bmdPage.received();
    if (n === watch.count) return;
    watch.count = n;
    const h = hashOf(bmdPage.native().rgb);
    if (targets.has(h) && h !== watch.last) {
      watch.last = h;
      watch.seen.push([h, performance.now()]);
    }
  };
  setInterval(look, 4);
  window.bmdWatch = {
    since: (n) => ({ first: typeof bmdPage === "object" ? bmdPage.firstPicture() : null,
                     bytes: watch.bytes, seen: watch.seen.slice(n) }),
    keys: () => watch.keys,
  };
})();
)JS";
}

Json key_event(char key) {
  if (key == '\r')
    return {{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}};
  const std::string text(1, key);
  return {{"key", text}, {"code", "Digit" + text}, {"text", text}};
}

void type(web_test::Browser& browser, const std::string& page, char key) {
  auto down = key_event(key);
  down["type"] = "keyDown";
  browser.call("Input.dispatchKeyEvent", down, page);
  auto up = key_event(key);
  up["type"] = "keyUp";
  up.erase("text");
  browser.call("Input.dispatchKeyEvent", up, page);
}

// A page on `url` with the script above in it from its start.
std::string open_watched_page(web_test::Browser& browser, const std::string& url,
                              const std::string& script) {
  const std::string page = browser.open_page("about:blank", 1000, 700);
  browser.call("Page.enable", Json::object(), page);
  browser.call("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, page);
  browser.call("Page.navigate", {{"url", url}}, page);
  return page;
}

// One page walked through `steps`: the keys of each step typed once its
// screen is shown, until the last step's screen is.
struct PageRun {
  std::string page;
  std::size_t step = 0;
  std::size_t seen = 0;  // entries of the page's record already taken
  double first_ms = -1;
  double done_ms = -1;
  double bytes = 0;
  std::vector<double> step_ms;  // when each step's screen was shown
  // Of done_ms, the time the page waited for the server: from its start to
  // its first picture, and from each screen's last key to the next screen.
  double waited_ms = -1;
  bool done() const { return done_ms >= 0; }
};

// The page's waits on the server, given when it saw each key typed.
double waited(const PageRun& run, const std::vector<Step>& steps, const Json& keys) {
  double sum = run.first_ms;
  std::size_t typed = 0;
  for (std::size_t i = 1; i < run.step_ms.size(); ++i) {
    typed += steps[i - 1].keys.size();
    if (typed == 0 || typed > keys.size())
      return -1;
    sum += run.step_ms[i] - keys[typed - 1].get<double>();
  }
  return sum;
}

// Looks at each page in turn and types what its screen asks for; false if
// some page has not reached the last step by `deadline`.
bool walk(web_test::Browser& browser, std::vector<PageRun>& runs, const std::vector<Step>& steps,
          Steady::time_point deadline, int& rounds) {
  rounds = 0;
  for (;;) {
    bool all = true, changed = false;
    ++rounds;
    for (PageRun& run : runs) {
      if (run.done())
        continue;
      all = false;
      Json state;
      try {
        state = browser.evaluate(run.page, "typeof bmdWatch === 'object' ? bmdWatch.since(" +
                                               std::to_string(run.seen) + ") : null");
      } catch (const std::runtime_error&) {
        continue;  // the page is still loading
      }
      if (!state.is_object())
        continue;
      if (run.first_ms < 0 && state["first"].is_number())
        run.first_ms = state["first"].get<double>();
      run.bytes = state["bytes"].get<double>();
      for (const Json& entry : state["seen"]) {
        ++run.seen;
        changed = true;
        if (entry[0].get<std::uint32_t>() != steps[run.step].picture)
          continue;
        run.step_ms.push_back(entry[1].get<double>());
        for (const char k : steps[run.step].keys)
          type(browser, run.page, k);
        if (++run.step == steps.size()) {
          run.done_ms = entry[1].get<double>();
          run.waited_ms = waited(run, steps, browser.evaluate(run.page, "bmdWatch.keys()"));
          break;
        }
      }
    }
    if (all)
      return true;
    if (Steady::now() >= deadline)
      return false;
    if (!changed)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---------------------------------------------------------------------------
// The server process.

std::vector<std::string> server_command(bool virtual_clock) {
  std::vector<std::string> words = {
      BMDINFO_PATH, "--web", "127.0.0.1:0", "--max-callers", "200", "--max-per-address", "200"};
  if (virtual_clock)
    words.insert(words.end(), {"--clock", "virtual"});
  // The server will not run as root without an account for its callers.
  if (::geteuid() == 0)
    words.insert(words.end(), {"--user", "root"});
  return words;
}

// The server's log, a line at a time, as JSON events.
class Log {
 public:
  explicit Log(support::ServerProcess& server) : server_(server) {}

  // Waits up to `limit` for the next line of `event`, other lines counted.
  Json next(const std::string& event, support::Milliseconds limit) {
    const auto until = Steady::now() + limit;
    while (Steady::now() < until) {
      const auto left = std::chrono::duration_cast<support::Milliseconds>(until - Steady::now());
      const std::string line = server_.next_line(std::max(left, support::Milliseconds(1)));
      if (line.empty())
        continue;
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_object())
        continue;
      const std::string kind = j.value("event", "");
      ++counts_[kind];
      if (kind == event)
        return j;
    }
    return nullptr;
  }
  // Waits until `n` lines of `event` have been read in all.
  bool count(const std::string& event, int n, support::Milliseconds limit) {
    const auto until = Steady::now() + limit;
    while (counts_[event] < n && Steady::now() < until)
      next(event, std::chrono::duration_cast<support::Milliseconds>(until - Steady::now()));
    return counts_[event] >= n;
  }
  int port() {
    const Json listen = next("listen", support::Milliseconds(20'000));
    if (!listen.is_object())
      return 0;
    const std::string address = listen.value("address", "");
    const auto colon = address.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
  }

 private:
  support::ServerProcess& server_;
  std::map<std::string, int> counts_;
};

// A process's CPU seconds from /proc: its own (utime + stime) and its
// reaped children's (cutime + cstime).
struct ProcessCpu {
  double own = 0;
  double children = 0;
};

std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos)
    return fields;
  // The fields from the third, the state, on.
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;)
    fields.push_back(f);
  return fields;
}

ProcessCpu cpu_of(pid_t pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 15)
    return {};
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto at = [&](int field) { return std::stod(f[static_cast<std::size_t>(field - 3)]); };
  return {(at(14) + at(15)) / tick, (at(16) + at(17)) / tick};
}

// How many processes have `pid` as their parent.
int children_of(pid_t pid) {
  int n = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return -1;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9')
      continue;
    const auto f = stat_fields(static_cast<pid_t>(std::atoi(e->d_name)));
    if (f.size() > 1 && std::stoi(f[1]) == pid)
      ++n;
  }
  ::closedir(proc);
  return n;
}

// Waits a bounded while until every process the server started has ended
// and been reaped: only then are they in its children's CPU.
bool all_reaped(pid_t server) {
  for (int i = 0; i < 1000; ++i) {
    if (children_of(server) == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---------------------------------------------------------------------------

// 1 or 100 pages at once on the real clock, each to the main menu.
void WebServeToTheMenu(benchmark::State& state) {
  const auto pages = static_cast<int>(state.range(0));
  // Title and banner, two Enters each, then the menu.
  const auto steps = steps_for("\r\r\r\r");
  if (steps.size() != 3) {
    state.SkipWithError("the headless run did not give the screens to the menu");
    return;
  }
  const std::string script = page_script(steps);
  std::vector<PageRun> runs;
  ProcessCpu used{};
  int rounds = 0;
  double walk_seconds = 0;
  // A DevTools call that fails throws: the case is an error, and the server,
  // its callers and the browser still end with their owners.
  try {
    for (auto _ : state) {
      support::ServerProcess server(server_command(false));
      Log log(server);
      const int port = log.port();
      if (port <= 0) {
        state.SkipWithError("the server did not listen");
        return;
      }
      const ProcessCpu before = cpu_of(server.pid());
      {
        web_test::Browser browser;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        runs.assign(static_cast<std::size_t>(pages), {});
        for (PageRun& run : runs)
          run.page = open_watched_page(browser, url, script);
        const auto start = Steady::now();
        if (!walk(browser, runs, steps, start + std::chrono::seconds(120), rounds)) {
          const auto least =
              std::min_element(runs.begin(), runs.end(),
                               [](const PageRun& a, const PageRun& b) { return a.step < b.step; });
          state.SkipWithError(
              (std::to_string(std::count_if(runs.begin(), runs.end(),
                                            [](const PageRun& r) { return !r.done(); })) +
               " pages did not reach the menu in 120 s; one waits for screen " +
               std::to_string(least->step + 1) + " of " + std::to_string(steps.size()))
                  .c_str());
          return;
        }
        walk_seconds = std::chrono::duration<double>(Steady::now() - start).count();
        if (!log.count("caller", pages, support::Milliseconds(10'000))) {
          state.SkipWithError("not every page was logged as a caller");
          return;
        }
        for (const PageRun& run : runs)
          browser.call("Page.close", Json::object(), run.page);
        // The browser ends here: its kept-alive file connections close too.
      }
      if (!log.count("caller_end", pages, support::Milliseconds(30'000)) ||
          !all_reaped(server.pid())) {
        state.SkipWithError("the callers' processes did not all end");
        return;
      }
      const ProcessCpu after = cpu_of(server.pid());
      used = {after.own - before.own, after.children - before.children};
      if (server.end(SIGTERM) != 0) {
        state.SkipWithError("the server did not stop cleanly");
        return;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<double> first, menu, waits;
  for (const PageRun& run : runs) {
    first.push_back(run.first_ms);
    menu.push_back(run.done_ms);
    waits.push_back(run.waited_ms);
  }
  state.counters["pages"] = pages;
  state.counters["first_picture_ms_median"] = median(first);
  state.counters["first_picture_ms_max"] = *std::max_element(first.begin(), first.end());
  state.counters["menu_ms_median"] = median(menu);
  state.counters["menu_ms_max"] = *std::max_element(menu.begin(), menu.end());
  // The rest of menu_ms is the bench's typing, one page after another.
  state.counters["menu_waited_ms_median"] = median(waits);
  state.counters["menu_waited_ms_max"] = *std::max_element(waits.begin(), waits.end());
  // How long the bench took to look at every page once: the most its typing
  // can lag a screen.
  state.counters["look_round_ms"] = 1000.0 * walk_seconds / rounds;
  state.counters["server_cpu_ms_per_page"] = 1000.0 * used.own / pages;
  state.counters["callers_cpu_ms_per_page"] = 1000.0 * used.children / pages;
}
BENCHMARK(WebServeToTheMenu)
    ->Arg(1)
    ->Arg(100)
    ->ArgName("pages")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One page on the virtual clock: to the menu, choice 2 and the demo with its
// pages, and back to the menu.
void WebServeThroughTheDemo(benchmark::State& state) {
  const auto steps = steps_for("\r\r\r\r2\r\r\r\r\r\r\r\r");
  if (steps.size() != 8 || steps.front().keys != "\r\r" || steps[2].keys != "2" ||
      steps.back().picture != steps[2].picture) {
    state.SkipWithError("the headless run did not give the screens through the demo");
    return;
  }
  const std::string script = page_script(steps);
  std::vector<PageRun> runs(1);
  ProcessCpu used{};
  Json end;
  int rounds = 0;
  try {
    for (auto _ : state) {
      support::ServerProcess server(server_command(true));
      Log log(server);
      const int port = log.port();
      if (port <= 0) {
        state.SkipWithError("the server did not listen");
        return;
      }
      const ProcessCpu before = cpu_of(server.pid());
      {
        web_test::Browser browser;
        runs[0] = {};
        runs[0].page =
            open_watched_page(browser, "http://127.0.0.1:" + std::to_string(port) + "/", script);
        if (!walk(browser, runs, steps, Steady::now() + std::chrono::seconds(120), rounds)) {
          state.SkipWithError("the page did not come back to the menu in 120 s");
          return;
        }
        runs[0].bytes = browser.evaluate(runs[0].page, "bmdWatch.since(0).bytes").get<double>();
        browser.call("Page.close", Json::object(), runs[0].page);
      }
      end = log.next("caller_end", support::Milliseconds(30'000));
      if (!end.is_object() || !all_reaped(server.pid())) {
        state.SkipWithError("the caller's process did not end");
        return;
      }
      const ProcessCpu after = cpu_of(server.pid());
      used = {after.own - before.own, after.children - before.children};
      if (server.end(SIGTERM) != 0) {
        state.SkipWithError("the server did not stop cleanly");
        return;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (end.value("reason", "") != "hangup") {
    state.SkipWithError(("the caller ended for " + end.dump()).c_str());
    return;
  }
  state.counters["page_ms_to_menu_again"] = runs[0].done_ms;
  state.counters["page_ms_waited"] = runs[0].waited_ms;
  state.counters["websocket_bytes"] = runs[0].bytes;
  state.counters["server_cpu_ms"] = 1000.0 * used.own;
  state.counters["caller_cpu_ms"] = 1000.0 * used.children;
}
BENCHMARK(WebServeThroughTheDemo)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
