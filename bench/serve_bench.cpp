// bmdinfo --serve as a sysop runs it, on 127.0.0.1, beside an anchor in the
// same run: the least a server can do, a process forked for each connection
// that runs cat on the same title bytes (as socat's fork with
// EXEC:'cat title.bytes' does). Figures: connect to the title fully drawn for a
// terminal of today (UTF-8), a BBS terminal (code page 437), a client that
// answers no option, and a BBS terminal whose answers keep to Nagle's rule,
// one caller at a time; 200 callers at once; and 1,000
// callers dialing 200 at a time at a server of 200 lines, each hanging up
// at the title, with how many were refused. The 200 who dial at once are
// read on several threads, as their own machines would each answer its
// own: one thread answering them all in turn is slower than either server.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "caller/telnet_client.hpp"
#include "support/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using caller_test::ClientBehaviour;
using caller_test::TelnetClient;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The title is drawn once its prompt has come and the cursor is shown after it.
constexpr std::string_view title_prompt = "Experience Our Great BBS]";
std::size_t title_end(const std::string& screen) {
  const auto prompt = screen.find(title_prompt);
  if (prompt == std::string::npos)
    return std::string::npos;
  const std::string_view cursor_on = "\x1b[?25h";
  const auto shown = screen.find(cursor_on, prompt);
  return shown == std::string::npos ? std::string::npos : shown + cursor_on.size();
}

// The kinds of caller: what they say their terminal is, or nothing at all.
struct Kind {
  const char* name;
  bool answers;
  ClientBehaviour behaviour;
  // Each answer held back while the last is unacknowledged (a socket's
  // default, Nagle's rule), as some telnet clients leave it.
  bool nagle = false;
};
const Kind kinds[] = {
    {"xterm-256color", true, {.types = {"xterm-256color"}}},
    {"ansi (code page 437)", true, {.types = {"ANSI"}}},
    {"answers no option", false, {}},
    {"ansi, Nagle's rule", true, {.types = {"ANSI"}}, true},
};

// One caller on the way to the title: a telnet client that answers, or a
// socket that only reads.
struct Dialer {
  int fd = -1;
  std::unique_ptr<TelnetClient> client;
  std::string raw;  // what a caller that answers nothing has read
  Clock::time_point dialed;
  Clock::duration to_title{};
  bool done = false;
  bool hung_up_on = false;

  Dialer(int port, const Kind& kind) : fd(support::connect_loopback(port)), dialed(Clock::now()) {
    // As PuTTY and SyncTERM do, each answer goes out as it is written: the
    // client adds no wait of its own for the server's delayed ACK.
    const int on = 1;
    if (fd >= 0 && !kind.nagle)
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (fd >= 0 && kind.answers)
      client = std::make_unique<TelnetClient>(fd, kind.behaviour);
  }
  ~Dialer() {
    client.reset();
    if (fd >= 0)
      ::close(fd);
  }
  const std::string& screen() const { return client ? client->screen() : raw; }
  // Reads what is there; done at the title or when the server hangs up.
  void read() {
    if (done)
      return;
    if (client) {
      hung_up_on = !client->pump(0);
    } else {
      char buffer[16384];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0)
        raw.append(buffer, static_cast<std::size_t>(n));
      hung_up_on = n <= 0;
    }
    if (title_end(screen()) != std::string::npos) {
      done = true;
      to_title = Clock::now() - dialed;
    }
    done = done || hung_up_on;
  }
};

// Reads every dialer until each has the title or was hung up on, for
// `limit` at most.
void read_all(std::vector<std::unique_ptr<Dialer>>& all, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    std::vector<pollfd> fds;
    std::vector<Dialer*> waiting;
    for (auto& d : all) {
      if (!d->done && d->fd >= 0) {
        fds.push_back({d->fd, POLLIN, 0});
        waiting.push_back(d.get());
      }
    }
    if (fds.empty())
      return;
    if (::poll(fds.data(), fds.size(), 50) <= 0)
      continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0)
        waiting[i]->read();
    }
  }
}

// The same, `all` shared among threads of their own, each reading its share.
void read_all_side_by_side(std::vector<std::unique_ptr<Dialer>>& all, Clock::duration limit) {
  const std::size_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::vector<std::unique_ptr<Dialer>>> shares(threads);
  for (std::size_t i = 0; i < all.size(); ++i)
    shares[i % threads].push_back(std::move(all[i]));
  {
    std::vector<std::jthread> readers;
    for (auto& share : shares)
      readers.emplace_back([&share, limit] { read_all(share, limit); });
  }
  all.clear();
  for (auto& share : shares) {
    for (auto& d : share)
      all.push_back(std::move(d));
  }
}

// bmdinfo --serve on a port of its own with `options`, on the real clock,
// its log in a file of its own (a pipe nobody reads would fill).
class Serve {
 public:
  explicit Serve(const std::vector<std::string>& options)
      : log_("/tmp/bmd-serve-bench-" + std::to_string(::getpid()) + ".log"),
        process_(command(options, log_)) {}
  ~Serve() {
    process_.end(SIGTERM);
    std::remove(log_.c_str());
  }
  // The port of its listen line, once it has written one (10 s at most).
  int port() const {
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& line : lines()) {
        const auto at = line.find("\"listen\"");
        const auto colon = line.rfind(':', line.find("\",\"time\""));
        if (at != std::string::npos && colon != std::string::npos)
          return std::stoi(line.substr(colon + 1));
      }
      ::usleep(10'000);
    }
    return 0;
  }
  // How many lines of the log are of `event`.
  int count(const std::string& event) const {
    const std::string tag = "{\"event\":\"" + event + "\"";
    int n = 0;
    for (const std::string& line : lines())
      n += line.starts_with(tag);
    return n;
  }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& options,
                                          const std::string& log) {
    std::vector<std::string> words = {BMDINFO_PATH, "--serve", "127.0.0.1:0", "--log", log};
    if (::geteuid() == 0)
      words.insert(words.end(), {"--user", "nobody"});
    words.insert(words.end(), options.begin(), options.end());
    return words;
  }
  std::vector<std::string> lines() const {
    std::ifstream in(log_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
      all.push_back(line);
    return all;
  }

  std::string log_;
  support::ServerProcess process_;
};

// The anchor: a process that listens on 127.0.0.1 and, as socat's fork
// with EXEC:'cat FILE' does, forks for each connection a process that runs
// cat on a file of `bytes` with the connection as its output.
class Anchor {
 public:
  explicit Anchor(const std::string& bytes)
      : file_("/tmp/bmd-serve-bench-title-" + std::to_string(::getpid())) {
    std::ofstream(file_, std::ios::binary) << bytes;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::signal(SIGCHLD, SIG_IGN);
      for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
          continue;
        if (::fork() == 0) {
          ::dup2(c, STDOUT_FILENO);
          ::execl("/bin/cat", "cat", file_.c_str(), nullptr);
          _exit(127);
        }
        ::close(c);
      }
    }
    ::close(fd);
  }
  ~Anchor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(file_.c_str());
  }
  int port() const { return port_; }

 private:
  std::string file_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The title's bytes as one caller of `kind` gets them (up to its end),
// telnet-escaped for the anchor to send as they are.
std::string title_bytes(int port, const Kind& kind) {
  std::vector<std::unique_ptr<Dialer>> one;
  one.push_back(std::make_unique<Dialer>(port, kind));
  read_all(one, std::chrono::seconds(10));
  const std::string& screen = one.front()->screen();
  const auto end = title_end(screen);
  if (end == std::string::npos)
    return {};
  std::string bytes;
  for (const char c : screen.substr(0, end)) {
    bytes += c;
    if (kind.answers && c == '\xff')
      bytes += c;
  }
  return bytes;
}

// Median milliseconds from connect to the title for `calls` callers one
// after another; negative when one did not get it.
double median_to_title(int port, const Kind& kind, int calls) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    std::vector<std::unique_ptr<Dialer>> one;
    one.push_back(std::make_unique<Dialer>(port, kind));
    read_all(one, std::chrono::seconds(10));
    if (title_end(one.front()->screen()) == std::string::npos)
      return -1;
    times.push_back(ms(one.front()->to_title));
  }
  return median(times);
}

// Connect to the title drawn, one caller at a time: bmdinfo --serve and the
// anchor serving the same bytes, 30 calls each, medians.
void ServeConnectToTitle(benchmark::State& state) {
  const Kind& kind = kinds[state.range(0)];
  state.SetLabel(kind.name);
  for (auto _ : state) {
    Serve server({"--max-per-address", "200"});
    const int port = server.port();
    const std::string bytes = title_bytes(port, kind);
    if (bytes.empty())
      return state.SkipWithError("no title");
    Anchor anchor(bytes);
    const double ours = median_to_title(port, kind, 30);
    const double least = median_to_title(anchor.port(), kind, 30);
    if (ours < 0 || least < 0)
      return state.SkipWithError("a caller did not get the title");
    state.counters["bmdinfo_ms"] = ours;
    state.counters["anchor_ms"] = least;
    state.counters["ratio"] = ours / least;
    state.counters["title_bytes"] = static_cast<double>(bytes.size());
  }
}
BENCHMARK(ServeConnectToTitle)
    ->DenseRange(0, 3)
    ->ArgName("kind")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 200 callers of a terminal of today dialing at once: the time until the
// last has the title, and the median, beside the anchor's.
void ServeCallersAtOnceToTitle(benchmark::State& state) {
  const auto callers = static_cast<std::size_t>(state.range(0));
  const Kind& kind = kinds[0];
  for (auto _ : state) {
    Serve server(
        {"--max-callers", std::to_string(callers), "--max-per-address", std::to_string(callers)});
    const int port = server.port();
    const std::string bytes = title_bytes(port, kind);
    if (bytes.empty())
      return state.SkipWithError("no title");
    // Every line free again before the 200 dial.
    for (int i = 0; i < 500 && server.count("caller_end") == 0; ++i)
      ::usleep(10'000);
    Anchor anchor(bytes);
    double last[2] = {}, middle[2] = {};
    for (int which = 0; which < 2; ++which) {
      const int to = which == 0 ? port : anchor.port();
      const auto started = Clock::now();
      std::vector<std::unique_ptr<Dialer>> all;
      for (std::size_t i = 0; i < callers; ++i)
        all.push_back(std::make_unique<Dialer>(to, kind));
      read_all_side_by_side(all, std::chrono::seconds(60));
      std::vector<double> times;
      for (const auto& d : all) {
        if (title_end(d->screen()) == std::string::npos)
          return state.SkipWithError("a caller did not get the title");
        times.push_back(ms(d->to_title));
      }
      last[which] = ms(Clock::now() - started);
      middle[which] = median(times);
    }
    state.counters["bmdinfo_all_ms"] = last[0];
    state.counters["anchor_all_ms"] = last[1];
    state.counters["ratio_all"] = last[0] / last[1];
    state.counters["bmdinfo_median_ms"] = middle[0];
    state.counters["anchor_median_ms"] = middle[1];
    state.counters["ratio_median"] = middle[0] / middle[1];
  }
}
BENCHMARK(ServeCallersAtOnceToTitle)
    ->Arg(200)
    ->ArgName("callers")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 1,000 callers, 200 dialing at a time at a server of 200 lines: each hangs
// up once the title is drawn and the next dials at once. "refused": callers
// told the lines are busy (or hung up on before the title); the run stops
// after two minutes at most.
void ServeDialingLoop(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const std::size_t at_once = 200;
  const Kind& kind = kinds[0];
  for (auto _ : state) {
    Serve server(
        {"--max-callers", std::to_string(at_once), "--max-per-address", std::to_string(at_once)});
    const int port = server.port();
    int dialed = 0, titles = 0, refused = 0;
    std::vector<std::unique_ptr<Dialer>> lines;
    const auto started = Clock::now();
    const auto until = started + std::chrono::minutes(2);
    while ((dialed < total || !lines.empty()) && Clock::now() < until) {
      while (lines.size() < at_once && dialed < total) {
        lines.push_back(std::make_unique<Dialer>(port, kind));
        ++dialed;
      }
      read_all(lines, std::chrono::milliseconds(20));
      std::erase_if(lines, [&](const std::unique_ptr<Dialer>& d) {
        if (!d->done && d->fd >= 0)
          return false;
        if (title_end(d->screen()) != std::string::npos)
          ++titles;
        else
          ++refused;
        return true;
      });
    }
    state.counters["titles"] = titles;
    state.counters["refused"] = refused;
    state.counters["unfinished"] = static_cast<double>(total - titles - refused);
    state.counters["all_s"] = ms(Clock::now() - started) / 1000.0;
    lines.clear();
    state.counters["refused_in_log"] = server.count("refused");
  }
}
BENCHMARK(ServeDialingLoop)
    ->Arg(1000)
    ->ArgName("callers")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
