// bmdinfo --web as a sysop runs it, in Debian's chromium, headless: the real
// server process on 127.0.0.1 and its callers' processes, pages opened on
// its address in one browser. For 1 and for 100 pages at once: how long each
// page takes from its start to its first picture and to the main menu, a
// person's Enters typed into it at each screen, and the CPU time of the
// server and of its callers' processes a page. Then one page on the virtual
// clock through the demo and back to the menu: its caller's CPU time and the
// bytes its WebSocket received.
//
// Beside it, the static page (the program in the page itself, make
// web-static) from one static server on 127.0.0.1 in a process of its own:
// the bytes a visitor downloads gzipped against --web's page, the same 1 and
// 100 pages to the menu with that server's CPU time, and for both the
// page's CPU (chromium's, every process of it) and the program's side
// (--web's server and caller, or the static server) at the title and in the
// demo on the real clock. Every page is opened with the browser's cache off,
// as a first visit. The static cases are errors while the static page is
// not built.
//
// Not part of `make bench` (it needs chromium and takes a few minutes):
//   taskset -c 2-14 build/bench/web_serve_bench
// A page that does not reach a screen in time makes its case an error, never
// a figure.

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/render/render.hpp"
#include "host/web/assets.hpp"
#include "support/pictures.hpp"
#include "support/server_process.hpp"
#include "web/devtools.hpp"
#include "web/static_server.hpp"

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
  fs::create_directories(folder, ec);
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
  const timer = setInterval(look, 4);
  window.bmdWatch = {
    stop: () => clearInterval(timer),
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
  browser.press(page, key_event(key));
}

// A page on `url` with the script above in it from its start.
std::string open_watched_page(web_test::Browser& browser, const std::string& url,
                              const std::string& script) {
  const std::string page = browser.open_page("about:blank", 1000, 700);
  // Each page a first visit: every file from the server.
  browser.call("Network.enable", Json::object(), page);
  browser.call("Network.setCacheDisabled", {{"cacheDisabled", true}}, page);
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

  friend ProcessCpu operator-(const ProcessCpu& a, const ProcessCpu& b) {
    return {a.own - b.own, a.children - b.children};
  }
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

// What a case runs against a server process it starts (`what` names it in
// errors): the server's port read from its log, `run` given the server,
// its log and the page's address (false: the case failed, its error said),
// then the server stopped. A DevTools call that fails throws: the case is
// an error, and the server, its callers and the browser still end with
// their owners. False if any of it failed.
using ServerRun =
    std::function<bool(support::ServerProcess& server, Log& log, const std::string& url)>;
bool run_served(benchmark::State& state, const std::string& what,
                const std::function<std::unique_ptr<support::ServerProcess>()>& start,
                const ServerRun& run) {
  try {
    for (auto _ : state) {
      const auto server = start();
      Log log(*server);
      const int port = log.port();
      if (port <= 0) {
        state.SkipWithError((what + " did not listen").c_str());
        return false;
      }
      if (!run(*server, log, "http://127.0.0.1:" + std::to_string(port) + "/"))
        return false;
      if (server->end(SIGTERM) != 0) {
        state.SkipWithError((what + " did not stop cleanly").c_str());
        return false;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
  return true;
}

// --web's server process, on the real clock or the virtual one.
std::unique_ptr<support::ServerProcess> web_server(bool virtual_clock) {
  return std::make_unique<support::ServerProcess>(server_command(virtual_clock));
}

// `pages` pages opened at once in one browser on `url` and walked through
// `steps`, then `before_close` (false: the case failed) and the pages
// closed; false, the case an error, if some page did not get there in 120 s.
bool walk_pages(benchmark::State& state, const std::string& url, int pages,
                const std::vector<Step>& steps, const std::string& script,
                std::vector<PageRun>& runs, double& walk_seconds, int& rounds,
                const std::function<bool()>& before_close) {
  web_test::Browser browser;
  runs.assign(static_cast<std::size_t>(pages), {});
  for (PageRun& run : runs)
    run.page = open_watched_page(browser, url, script);
  const auto start = Steady::now();
  if (!walk(browser, runs, steps, start + std::chrono::seconds(120), rounds)) {
    const auto least =
        std::min_element(runs.begin(), runs.end(),
                         [](const PageRun& a, const PageRun& b) { return a.step < b.step; });
    state.SkipWithError((std::to_string(std::count_if(runs.begin(), runs.end(),
                                                      [](const PageRun& r) { return !r.done(); })) +
                         " pages did not reach the menu in 120 s; one waits for screen " +
                         std::to_string(least->step + 1) + " of " + std::to_string(steps.size()))
                            .c_str());
    return false;
  }
  walk_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  if (!before_close())
    return false;
  for (const PageRun& run : runs)
    browser.call("Page.close", Json::object(), run.page);
  // The browser ends here: its kept-alive file connections close too.
  return true;
}

// The pages' times from their start: to the first picture and to the menu.
void count_pages(benchmark::State& state, const std::vector<PageRun>& runs, double walk_seconds,
                 int rounds) {
  std::vector<double> first, menu, waits;
  for (const PageRun& run : runs) {
    first.push_back(run.first_ms);
    menu.push_back(run.done_ms);
    waits.push_back(run.waited_ms);
  }
  state.counters["pages"] = static_cast<double>(runs.size());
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
}

// The static page (make web-static), and its server in a process of its own.
const fs::path web_static = fs::path(WASM_BUILD) / "web-static";

bool static_page_built(benchmark::State& state) {
  if (fs::exists(web_static / "index.html"))
    return true;
  state.SkipWithError((web_static.string() + " is not built (make web-static)").c_str());
  return false;
}

// The static server's process: its port in a "listen" line on standard
// error, as --web logs it, then serving until SIGTERM, asleep between
// requests (ten minutes at most).
int serve_static() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Blocked before the server's threads start, so that all of them keep it blocked.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  web_test::StaticServer server(web_static);
  std::fprintf(stderr, "{\"event\":\"listen\",\"address\":\"127.0.0.1:%d\"}\n", server.port());
  std::fflush(stderr);
  const timespec limit{600, 0};
  sigtimedwait(&term, nullptr, &limit);
  return 0;
}

std::unique_ptr<support::ServerProcess> static_server() {
  return std::make_unique<support::ServerProcess>(serve_static);
}

// 1 or 100 pages at once on the real clock, each to the main menu: --web's,
// with its server's and its callers' processes' CPU time, or the static
// page from one static server, with that server's.
void to_the_menu(benchmark::State& state, bool static_page) {
  if (static_page && !static_page_built(state))
    return;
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
  const auto walked = [&](support::ServerProcess& server, Log& log, const std::string& url) {
    const ProcessCpu before = cpu_of(server.pid());
    // Each of --web's pages is a caller, whose process ends with the page.
    const auto logged = [&] {
      if (static_page || log.count("caller", pages, support::Milliseconds(10'000)))
        return true;
      state.SkipWithError("not every page was logged as a caller");
      return false;
    };
    if (!walk_pages(state, url, pages, steps, script, runs, walk_seconds, rounds, logged))
      return false;
    if (!static_page && (!log.count("caller_end", pages, support::Milliseconds(30'000)) ||
                         !all_reaped(server.pid()))) {
      state.SkipWithError("the callers' processes did not all end");
      return false;
    }
    used = cpu_of(server.pid()) - before;
    return true;
  };
  if (!run_served(
          state, static_page ? "the static server" : "the server",
          [&] { return static_page ? static_server() : web_server(false); }, walked))
    return;
  count_pages(state, runs, walk_seconds, rounds);
  state.counters["server_cpu_ms_per_page"] = 1000.0 * used.own / pages;
  if (!static_page)
    state.counters["callers_cpu_ms_per_page"] = 1000.0 * used.children / pages;
}

// 1 and 100 pages at once, once each.
void pages_at_once(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(100)->ArgName("pages")->Iterations(1)->UseRealTime()->Unit(
      benchmark::kMillisecond);
}

void WebServeToTheMenu(benchmark::State& state) {
  to_the_menu(state, false);
}
BENCHMARK(WebServeToTheMenu)->Apply(pages_at_once);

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
  const auto through = [&](support::ServerProcess& server, Log& log, const std::string& url) {
    const ProcessCpu before = cpu_of(server.pid());
    {
      web_test::Browser browser;
      runs[0] = {};
      runs[0].page = open_watched_page(browser, url, script);
      if (!walk(browser, runs, steps, Steady::now() + std::chrono::seconds(120), rounds)) {
        state.SkipWithError("the page did not come back to the menu in 120 s");
        return false;
      }
      runs[0].bytes = browser.evaluate(runs[0].page, "bmdWatch.since(0).bytes").get<double>();
      browser.call("Page.close", Json::object(), runs[0].page);
    }
    end = log.next("caller_end", support::Milliseconds(30'000));
    if (!end.is_object() || !all_reaped(server.pid())) {
      state.SkipWithError("the caller's process did not end");
      return false;
    }
    used = cpu_of(server.pid()) - before;
    return true;
  };
  if (!run_served(
          state, "the server", [] { return web_server(true); }, through))
    return;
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

// ---------------------------------------------------------------------------
// The static page: the program in the page, from one static server.

// The size of `bytes` gzipped at the best compression.
double gzipped(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return -1;
  std::vector<unsigned char> out(deflateBound(&z, bytes.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const double size = static_cast<double>(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END ? size : -1;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a visitor downloads, gzipped: the static site (every file of the
// folder but bmdinfo.html, which is the same again in one file), and --web's
// page, the files the program serves.
void StaticSiteBytes(benchmark::State& state) {
  if (!static_page_built(state))
    return;
  double site = 0, wasm = 0, single = 0, single_gzip = 0, web = 0;
  for (auto _ : state) {
    site = wasm = web = 0;
    for (const auto& entry : fs::directory_iterator(web_static)) {
      const std::string bytes = file_bytes(entry.path());
      if (entry.path().filename() == "bmdinfo.html") {
        single = static_cast<double>(bytes.size());
        single_gzip = gzipped(bytes);
        continue;
      }
      site += gzipped(bytes);
      if (entry.path().extension() == ".wasm")
        wasm = gzipped(bytes);
    }
    for (const host::web::Asset& asset : host::web::assets)
      web += gzipped(asset.body);
  }
  state.counters["static_site_gzip_bytes"] = site;
  state.counters["static_wasm_gzip_bytes"] = wasm;
  state.counters["single_file_bytes"] = single;
  state.counters["single_file_gzip_bytes"] = single_gzip;
  state.counters["web_page_gzip_bytes"] = web;
}
BENCHMARK(StaticSiteBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

void StaticServeToTheMenu(benchmark::State& state) {
  to_the_menu(state, true);
}
BENCHMARK(StaticServeToTheMenu)->Apply(pages_at_once);

// The CPU seconds of `root` and of every process below it that still runs.
double tree_cpu(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> own;
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return -1;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9')
      continue;
    const auto pid = static_cast<pid_t>(std::atoi(e->d_name));
    const auto f = stat_fields(pid);
    if (f.size() < 15)
      continue;
    parent[pid] = static_cast<pid_t>(std::stoi(f[1]));
    own[pid] = (std::stod(f[11]) + std::stod(f[12])) / tick;
  }
  ::closedir(proc);
  double sum = 0;
  for (const auto& [pid, cpu] : own) {
    // Bounded by the depth of the tree.
    pid_t p = pid;
    for (int depth = 0; depth < 64 && p > 1 && p != root; ++depth)
      p = parent.count(p) ? parent[p] : 0;
    if (p == root)
      sum += cpu;
  }
  return sum;
}

// One page on the real clock, --web's (0) or the static one (1), at the
// title (0) or in the demo (1): its CPU time, all of chromium's, and the
// program's side's (--web's server and the page's caller, or the static
// server), over ten seconds once the page is there.
void PageCpu(benchmark::State& state) {
  const bool static_page = state.range(0) == 1;
  const bool demo = state.range(1) == 1;
  if (static_page && !static_page_built(state))
    return;
  // To the title; or to the menu, 2, and the two pages before the demo,
  // whose last Enter starts it.
  auto steps = steps_for(demo ? "\r\r\r\r2\r\r\r\r" : "");
  if (steps.size() != (demo ? 6u : 1u)) {
    state.SkipWithError("the headless run did not give the screens to the demo");
    return;
  }
  // The screen after the demo is not waited for.
  if (demo)
    steps.pop_back();
  const std::string script = page_script(steps);
  constexpr double window_seconds = 10;
  double page_cpu = 0, program_cpu = 0;
  const auto watched = [&](support::ServerProcess& server, Log&, const std::string& url) {
    web_test::Browser browser;
    std::vector<PageRun> runs(1);
    runs[0].page = open_watched_page(browser, url, script);
    int rounds = 0;
    if (!walk(browser, runs, steps, Steady::now() + std::chrono::seconds(120), rounds)) {
      state.SkipWithError("the page did not reach its screen in 120 s");
      return false;
    }
    // From here the page is as a visitor's: no watch, and blinking.
    browser.evaluate(runs[0].page, "bmdWatch.stop(); bmdPage.holdBlink(null)");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double page_before = tree_cpu(browser.pid());
    const double program_before = tree_cpu(server.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(window_seconds));
    page_cpu = tree_cpu(browser.pid()) - page_before;
    program_cpu = tree_cpu(server.pid()) - program_before;
    const int shown = browser.evaluate(runs[0].page, "bmdPage.native().width").get<int>();
    if (shown != (demo ? machine::vga_width : host::render::text_width)) {
      state.SkipWithError(demo ? "the demo was over before the end of the window"
                               : "the page left the title");
      return false;
    }
    return true;
  };
  if (!run_served(
          state, "the server", [&] { return static_page ? static_server() : web_server(false); },
          watched))
    return;
  state.counters["page_cpu_percent"] = 100.0 * page_cpu / window_seconds;
  state.counters["program_side_cpu_percent"] = 100.0 * program_cpu / window_seconds;
}
BENCHMARK(PageCpu)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"static", "demo"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
