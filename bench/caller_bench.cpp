// Callers over telnet. The telnet server with many callers at once over
// loopback: each caller a libtelnet client that answers as SyncTERM does,
// each caller's process the telnet link negotiating, then a screen of 4000
// bytes, then a wait for one key. Figures: connect to the screen's first byte
// (median and worst), the memory of a caller's process and of the server
// (PSS) while every caller waits at the key, and the time until every
// process is gone after the key. Then bmdinfo --telnet processes, one per
// caller: 200 through a page, 50 idle at a key, one who hangs up in the
// demo, one who never reads, and the demo's bytes in code page 437.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "caller/telnet_client.hpp"
#include "host/caller/telnet_link.hpp"
#include "host/exit_status.hpp"
#include "host/server/server.hpp"
#include "proc_figures.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int screen_then_key(host::server::Call& call) {
  host::caller::TelnetLink link(call.socket(), true);
  if (!link.negotiate())
    return 129;
  call.started(link.terminal_types().empty() ? "" : link.terminal_types().front(), "cp437", 80, 25);
  link.write(std::string(4000, '\xdb'));
  std::string keys;
  while (keys.empty()) {
    if (!link.wait_for_input(-1, keys))
      return 129;
  }
  return 0;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void TelnetServerCallersAtOnce(benchmark::State& state) {
  const auto callers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    int log[2];
    if (::pipe(log) != 0)
      return state.SkipWithError("no pipe");
    const pid_t server = ::fork();
    if (server == 0) {
      ::dup2(log[1], STDERR_FILENO);
      host::server::ServerSettings settings;
      settings.address = {"127.0.0.1", 0};
      settings.max_callers = static_cast<int>(callers);
      settings.max_per_address = static_cast<int>(callers);
      if (::geteuid() == 0)
        settings.user = "nobody";
      _exit(host::server::run_server(settings, screen_then_key));
    }
    ::close(log[1]);
    // The listen line says the port.
    std::string first;
    for (char c; first.find('\n') == std::string::npos && ::read(log[0], &c, 1) == 1;)
      first += c;
    const auto colon = first.rfind(':', first.find("\",\"time\""));
    const int port = std::stoi(first.substr(colon + 1));

    struct Caller {
      std::unique_ptr<caller_test::TelnetClient> client;
      int fd = -1;
      Clock::time_point connected;
      Clock::duration to_first_byte{};
      bool first_byte = false;
      bool gone = false;
    };
    std::vector<Caller> all(callers);
    for (Caller& c : all) {
      c.fd = connect_to(port);
      c.connected = Clock::now();
      c.client = std::make_unique<caller_test::TelnetClient>(
          c.fd, caller_test::ClientBehaviour{.types = {"syncterm"}});
    }
    // Until every caller has the whole screen, for a minute at most.
    const auto until = Clock::now() + std::chrono::minutes(1);
    std::size_t screens = 0;
    while (screens < callers && Clock::now() < until) {
      std::vector<pollfd> fds;
      for (const Caller& c : all)
        fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0)
        continue;
      for (std::size_t i = 0; i < callers; ++i) {
        if (!(fds[i].revents & POLLIN))
          continue;
        Caller& c = all[i];
        const bool had = c.client->screen().size() >= 4000;
        c.client->pump(0);
        if (!c.first_byte && !c.client->screen().empty()) {
          c.first_byte = true;
          c.to_first_byte = Clock::now() - c.connected;
        }
        if (!had && c.client->screen().size() >= 4000)
          ++screens;
      }
    }
    if (screens < callers)
      state.SkipWithError("not every caller got the screen");

    long caller_pss = 0;
    const auto children = children_of(server);
    for (const pid_t child : children)
      caller_pss += pss_kb(child);
    const long server_pss = pss_kb(server);

    const auto key_at = Clock::now();
    for (Caller& c : all)
      c.client->send_keys("9");
    for (int i = 0; i < 1000 && !children_of(server).empty(); ++i)
      ::usleep(5'000);
    const auto all_gone = Clock::now() - key_at;

    std::vector<double> first_byte_ms;
    for (const Caller& c : all)
      first_byte_ms.push_back(ms(c.to_first_byte));
    std::sort(first_byte_ms.begin(), first_byte_ms.end());
    state.counters["first_byte_median_ms"] = first_byte_ms[first_byte_ms.size() / 2];
    state.counters["first_byte_worst_ms"] = first_byte_ms.back();
    state.counters["caller_pss_kB"] =
        children.empty() ? 0.0 : static_cast<double>(caller_pss) / children.size();
    state.counters["server_pss_kB"] = static_cast<double>(server_pss);
    state.counters["all_gone_after_key_ms"] = ms(all_gone);

    for (Caller& c : all) {
      c.client.reset();
      ::close(c.fd);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    ::close(log[0]);
  }
}
BENCHMARK(TelnetServerCallersAtOnce)
    ->Arg(200)
    ->ArgName("callers")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// bmdinfo --telnet as inetd starts it, the caller on the other end of a
// socketpair, answered by a libtelnet client as SyncTERM answers (code page 437).
struct TelnetProcess {
  pid_t pid = -1;
  int fd = -1;
  std::unique_ptr<caller_test::TelnetClient> client;
  std::size_t key = 0;  // the next key of the script to type
  Clock::time_point last_byte = Clock::now();
  std::size_t seen = 0;
  int status = -1;
};

TelnetProcess start_telnet(std::vector<const char*> args, std::string palette_answer = "") {
  TelnetProcess p;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return p;
  std::vector<const char*> argv = {"bmdinfo", "--telnet"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::dup2(fds[0], STDOUT_FILENO);
    ::execv(BMDINFO_PATH, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  ::close(fds[0]);
  p.fd = fds[1];
  p.client = std::make_unique<caller_test::TelnetClient>(
      p.fd, caller_test::ClientBehaviour{.types = {"SyncTERM"}, .palette_answer = palette_answer});
  return p;
}

// Reads every caller until each has been quiet for `quiet` (a key wait) and
// then types its next key of `keys`, until each has typed them all and gone
// quiet or hung up, or `limit` passed. A caller types nothing while its
// output flows.
void drive(std::vector<TelnetProcess>& all, std::string_view keys, Clock::duration quiet,
           Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    std::vector<pollfd> fds;
    for (const TelnetProcess& p : all)
      fds.push_back({p.fd, static_cast<short>(p.fd < 0 ? 0 : POLLIN), 0});
    ::poll(fds.data(), fds.size(), 10);
    const auto now = Clock::now();
    // Done when every caller has gone, or typed every key and gone quiet.
    if (std::all_of(all.begin(), all.end(), [&](const TelnetProcess& p) {
          return p.fd < 0 || (p.key == keys.size() && p.seen > 0 && now - p.last_byte > quiet);
        }))
      return;
    for (std::size_t i = 0; i < all.size(); ++i) {
      TelnetProcess& p = all[i];
      if (p.fd < 0)
        continue;
      if (fds[i].revents & (POLLIN | POLLHUP)) {
        if (!p.client->pump(0)) {
          ::close(p.fd);
          p.fd = -1;
          continue;
        }
        if (p.client->screen().size() != p.seen) {
          p.seen = p.client->screen().size();
          p.last_byte = now;
        }
      }
      if (p.key < keys.size() && p.seen > 0 && now - p.last_byte > quiet) {
        p.client->send_keys(keys.substr(p.key++, 1));
        p.last_byte = now;
      }
    }
  }
}

int reap(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(5'000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// CPU time (user and system) and context switches of a process, from /proc.
struct Usage {
  double cpu_ms = 0;
  long switches = 0;
};
Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;)
    fields.push_back(f);
  // utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
  if (fields.size() > 12)
    u.cpu_ms = (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:"))
      u.switches += std::stol(line.substr(line.find(':') + 1));
  }
  return u;
}

// Title, banner, the menu, a page, back to the menu and 9.
constexpr std::string_view through_a_page = "\r\r\r\r1\r\r\r\r\r\r9\r\r";

// Callers at once, each its own bmdinfo --telnet (as from inetd or systemd)
// through title, menu, page 1 and 9 on the real clock, a key at each wait.
// "right_screens": callers whose whole byte stream from the program is the
// first caller's (code page 437 blinks in the terminal, so every caller of the
// same keys gets the same bytes) and who ended with status 0.
void TelnetCallersThroughAPage(benchmark::State& state) {
  const auto callers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<TelnetProcess> all;
    for (std::size_t i = 0; i < callers; ++i)
      all.push_back(start_telnet({}));
    const auto started = Clock::now();
    drive(all, through_a_page, std::chrono::milliseconds(300), std::chrono::minutes(3));
    const auto done = Clock::now() - started;
    std::size_t right = 0;
    for (TelnetProcess& p : all) {
      p.status = reap(p.pid);
      right += p.status == 0 && p.client->screen() == all.front().client->screen();
    }
    state.counters["right_screens"] = static_cast<double>(right);
    state.counters["all_done_s"] = ms(done) / 1000.0;
    state.counters["bytes_a_caller"] = static_cast<double>(all.front().client->screen().size());
    for (TelnetProcess& p : all) {
      if (p.fd >= 0)
        ::close(p.fd);
    }
  }
}
BENCHMARK(TelnetCallersThroughAPage)
    ->Arg(200)
    ->ArgName("callers")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Callers waiting at the title's key for the argument's seconds: the CPU
// each used and how often each woke (context switches a second).
void TelnetCallersIdleAtAKey(benchmark::State& state) {
  const auto seconds = state.range(0);
  for (auto _ : state) {
    std::vector<TelnetProcess> all;
    for (int i = 0; i < 50; ++i)
      all.push_back(start_telnet({}));
    drive(all, "", std::chrono::milliseconds(300), std::chrono::seconds(3));
    std::vector<Usage> before;
    for (const TelnetProcess& p : all)
      before.push_back(usage_of(p.pid));
    ::sleep(static_cast<unsigned>(seconds));
    double cpu = 0, worst_cpu = 0, worst_wakeups = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Usage after = usage_of(all[i].pid);
      const double c = after.cpu_ms - before[i].cpu_ms;
      const double w =
          static_cast<double>(after.switches - before[i].switches) / static_cast<double>(seconds);
      cpu += c;
      worst_cpu = std::max(worst_cpu, c);
      worst_wakeups = std::max(worst_wakeups, w);
    }
    state.counters["cpu_ms_all"] = cpu;
    state.counters["cpu_ms_worst"] = worst_cpu;
    state.counters["wakeups_a_s_worst"] = worst_wakeups;
    for (TelnetProcess& p : all) {
      ::close(p.fd);
      reap(p.pid);
    }
  }
}
BENCHMARK(TelnetCallersIdleAtAKey)
    ->Arg(60)
    ->ArgName("seconds")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A caller who hangs up two seconds into the demo: the time from the hang-up
// until their process is gone, and its status (129).
void TelnetCallerHangsUpMidDemo(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TelnetProcess> one;
    one.push_back(start_telnet({}));
    // Title, banner, 2, the credits, the demo's first page: into mode 19.
    drive(one, "\r\r\r\r2\r\r\r", std::chrono::milliseconds(300), std::chrono::seconds(10));
    ::usleep(2'000'000);
    const auto hung_up = Clock::now();
    one.front().client.reset();
    ::close(one.front().fd);
    const int status = reap(one.front().pid);
    state.counters["gone_after_ms"] = ms(Clock::now() - hung_up);
    state.counters["status"] = status;
  }
}
// The bytes a code page 437 caller gets for the demo with its two pages (a
// run through it less a run straight to 9), with the nearest of the sixteen
// colours (0) or through a palette that can be set (1); the virtual clock.
void TelnetDemoBytes(benchmark::State& state) {
  const std::string answer = state.range(0) ? "\x1b[<0;3c" : "";
  for (auto _ : state) {
    std::size_t bytes[2] = {};
    const std::string_view scripts[2] = {"\r\r\r\r9\r\r", "\r\r\r\r2\r\r\r\r\r\r\r\r9\r\r"};
    for (int i = 0; i < 2; ++i) {
      std::vector<TelnetProcess> one;
      one.push_back(start_telnet({"--clock", "virtual"}, answer));
      drive(one, scripts[i], std::chrono::milliseconds(300), std::chrono::seconds(30));
      bytes[i] = one.front().client->screen().size();
      if (one.front().fd >= 0)
        ::close(one.front().fd);
      if (reap(one.front().pid) != 0)
        state.SkipWithError("the run did not end with 9");
    }
    state.counters["demo_bytes"] = static_cast<double>(bytes[1] - bytes[0]);
    state.counters["run_to_9_bytes"] = static_cast<double>(bytes[0]);
  }
}
BENCHMARK(TelnetDemoBytes)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("settable_palette")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(TelnetCallerHangsUpMidDemo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A caller who never reads beside 20 who do: their time to the menu against
// the same 20 alone.
void TelnetCallerWhoNeverReads(benchmark::State& state) {
  const bool with_stuck = state.range(0) != 0;
  for (auto _ : state) {
    int stuck[2] = {-1, -1};
    pid_t stuck_pid = -1;
    if (with_stuck && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stuck) == 0) {
      stuck_pid = ::fork();
      if (stuck_pid == 0) {
        ::dup2(stuck[0], STDIN_FILENO);
        ::dup2(stuck[0], STDOUT_FILENO);
        ::execl(BMDINFO_PATH, "bmdinfo", "--telnet", nullptr);
        _exit(127);
      }
      ::close(stuck[0]);
      // Keys it never sees the answer to.
      const std::string keys(64, '\r');
      (void)!::write(stuck[1], keys.data(), keys.size());
    }
    std::vector<TelnetProcess> all;
    for (int i = 0; i < 20; ++i)
      all.push_back(start_telnet({}));
    const auto started = Clock::now();
    // Title and banner: then the menu shows.
    drive(all, "\r\r\r", std::chrono::milliseconds(300), std::chrono::seconds(30));
    state.counters["to_menu_s"] = ms(Clock::now() - started) / 1000.0;
    for (TelnetProcess& p : all) {
      if (p.fd >= 0)
        ::close(p.fd);
      ::kill(p.pid, SIGTERM);
      reap(p.pid);
    }
    if (stuck_pid > 0) {
      ::close(stuck[1]);
      ::kill(stuck_pid, SIGTERM);
      reap(stuck_pid);
    }
  }
}
BENCHMARK(TelnetCallerWhoNeverReads)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("stuck")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
