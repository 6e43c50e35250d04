// The telnet server with many callers at once over loopback: each caller a
// libtelnet client that answers as SyncTERM does, each caller's process the
// telnet link negotiating, then a screen of 4000 bytes, then a wait for one
// key. Figures: connect to the screen's first byte (median and worst), the
// memory of a caller's process and of the server (PSS) while every caller
// waits at the key, and the time until every process is gone after the key.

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

#include "caller/telnet_client.hpp"
#include "host/caller/server.hpp"
#include "host/caller/telnet_link.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int screen_then_key(host::caller::Call& call) {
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

// Proportional set size of a process, in kB, from /proc.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:"))
      return std::stol(line.substr(4));
  }
  return -1;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;)
    children.push_back(child);
  return children;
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
      host::caller::ServerSettings settings;
      settings.address = {"127.0.0.1", 0};
      settings.max_callers = static_cast<int>(callers);
      settings.max_per_address = static_cast<int>(callers);
      if (::geteuid() == 0)
        settings.user = "nobody";
      _exit(host::caller::run_server(settings, screen_then_key));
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

}  // namespace
