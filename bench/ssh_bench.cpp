// bmdinfo --ssh as a process on loopback, its callers libssh's client side
// in this process. Figures: one caller's connect to the whole title beside
// a telnet caller's of bmdinfo --serve in the same run, and the key
// exchange's share of it; 200 SSH callers at once at the title, the CPU
// their processes used to get there (the handshakes, mostly) and the memory
// of each (PSS); and a flood of 1,000 connections from one address that
// never say a word while a real caller from another gets in.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "caller/telnet_client.hpp"
#include "proc_figures.hpp"
#include "support/server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// What the title shows once it is whole.
constexpr std::string_view title_end = "Press Enter To Begin";

// The CPU time a process has run, from the scheduler's own count (in ns):
// a caller's few milliseconds are below the clock ticks of /proc's stat.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// A server process of bmdinfo with `words` after its name, for as many
// callers as the bench brings, on 127.0.0.1.
struct Server {
  std::unique_ptr<support::ServerProcess> process;
  int port = 0;
  std::string folder;

  Server(std::vector<std::string> words) {
    char pattern[] = "/tmp/bmdinfo_ssh_bench_XXXXXX";
    folder = ::mkdtemp(pattern) ? pattern : "/tmp";
    words.insert(words.begin(), BMDINFO_PATH);
    if (words[1] == "--ssh")
      words.insert(words.end(), {"--host-key", folder + "/key"});
    // The log in a file: a pipe no one reads would hold the server up.
    words.insert(words.end(), {"--max-callers", "1000", "--max-per-address", "1000", "--log",
                               folder + "/log.jsonl"});
    if (::geteuid() == 0)
      words.insert(words.end(), {"--user", "nobody"});
    process = std::make_unique<support::ServerProcess>(words);
    for (int i = 0; i < 200 && port == 0; ++i) {
      std::ifstream log(folder + "/log.jsonl");
      std::string line;
      if (std::getline(log, line) && line.find("\"listen\"") != std::string::npos) {
        const auto colon = line.rfind(':', line.find("\",", line.find("address")));
        port = std::stoi(line.substr(colon + 1));
      } else {
        ::usleep(50'000);
      }
    }
  }
  ~Server() {
    process->end(SIGTERM);
    for (const char* name : {"/key", "/log.jsonl"})
      std::remove((folder + name).c_str());
    ::rmdir(folder.c_str());
  }
};

// One SSH caller through libssh's client side, anonymous, as a terminal
// named ansi of 80 x 25.
struct SshCaller {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  std::string screen;
  Clock::duration key_exchange{};

  ~SshCaller() {
    if (channel)
      ssh_channel_free(channel);
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
  // Up to the shell; false when any step fails.
  bool connect(int port, const char* from = "127.0.0.1") {
    session = ssh_new();
    const bool no = false;
    const int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, "bbs");
    ssh_options_set(session, SSH_OPTIONS_BINDADDR, from);
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    const auto start = Clock::now();
    if (ssh_connect(session) != SSH_OK)
      return false;
    key_exchange = Clock::now() - start;
    if (ssh_userauth_none(session, nullptr) != SSH_AUTH_SUCCESS)
      return false;
    channel = ssh_channel_new(session);
    return channel && ssh_channel_open_session(channel) == SSH_OK &&
           ssh_channel_request_pty_size(channel, "ansi", 80, 25) == SSH_OK &&
           ssh_channel_request_shell(channel) == SSH_OK;
  }
  // Reads what has come within `timeout_ms`; false once the channel is shut.
  bool read(int timeout_ms) {
    char buffer[16384];
    const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, timeout_ms);
    if (n > 0)
      screen.append(buffer, static_cast<std::size_t>(n));
    return n >= 0 && !ssh_channel_is_eof(channel);
  }
  bool at_title(Clock::time_point until) {
    while (screen.find(title_end) == std::string::npos && Clock::now() < until) {
      if (!read(50))
        return false;
    }
    return screen.find(title_end) != std::string::npos;
  }
};

// One caller's connect to the whole title: over SSH, and over telnet to
// --serve, one after the other in each round. "key_exchange_ms": the SSH
// caller's key exchange, included in its figure.
void SshConnectToTheTitleBesideTelnet(benchmark::State& state) {
  Server ssh({"--ssh", "127.0.0.1:0"});
  Server telnet({"--serve", "127.0.0.1:0"});
  std::vector<double> ssh_ms, kex_ms, telnet_ms;
  for (auto _ : state) {
    {
      const auto start = Clock::now();
      SshCaller caller;
      if (!caller.connect(ssh.port) || !caller.at_title(start + std::chrono::seconds(20)))
        return state.SkipWithError("the SSH caller did not get the title");
      ssh_ms.push_back(ms(Clock::now() - start));
      kex_ms.push_back(ms(caller.key_exchange));
    }
    {
      const auto start = Clock::now();
      const int fd = support::connect_loopback(telnet.port);
      // As PuTTY and SyncTERM do, each answer goes out as it is written,
      // not held for the server's delayed ACK of the one before.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      caller_test::TelnetClient client(fd, {.types = {"ANSI"}});
      while (client.screen().find(title_end) == std::string::npos &&
             Clock::now() - start < std::chrono::seconds(20)) {
        if (!client.pump(50))
          break;
      }
      if (client.screen().find(title_end) == std::string::npos)
        return state.SkipWithError("the telnet caller did not get the title");
      telnet_ms.push_back(ms(Clock::now() - start));
      ::close(fd);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ssh_ms"] = median(ssh_ms);
  state.counters["key_exchange_ms"] = median(kex_ms);
  state.counters["telnet_ms"] = median(telnet_ms);
}
BENCHMARK(SshConnectToTheTitleBesideTelnet)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Callers at once, each connected in turn and all held at the title: the
// CPU their processes used to get there, and each one's memory (PSS).
void SshCallersAtOnce(benchmark::State& state) {
  const auto callers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Server ssh({"--ssh", "127.0.0.1:0"});
    std::vector<std::unique_ptr<SshCaller>> all;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < callers; ++i) {
      all.push_back(std::make_unique<SshCaller>());
      if (!all.back()->connect(ssh.port))
        return state.SkipWithError("a caller could not connect");
    }
    for (auto& c : all) {
      if (!c->at_title(Clock::now() + std::chrono::seconds(30)))
        return state.SkipWithError("a caller did not get the title");
    }
    const auto all_there = Clock::now() - start;
    const auto children = children_of(ssh.process->pid());
    double cpu = 0;
    long pss = 0;
    for (const pid_t child : children) {
      cpu += cpu_ms(child);
      pss += pss_kb(child);
    }
    state.counters["callers_processes"] = static_cast<double>(children.size());
    state.counters["all_at_title_s"] = ms(all_there) / 1000.0;
    state.counters["cpu_ms_a_caller"] = children.empty() ? 0 : cpu / children.size();
    state.counters["pss_kB_a_caller"] =
        children.empty() ? 0 : static_cast<double>(pss) / children.size();
    state.counters["server_pss_kB"] = static_cast<double>(pss_kb(ssh.process->pid()));
  }
}
BENCHMARK(SshCallersAtOnce)
    ->Arg(200)
    ->ArgName("callers")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// 1,000 connections from 127.0.0.2 that never send a byte, all open at once,
// and meanwhile a caller from 127.0.0.1: how many of the flood the server
// held (the rest it refused at once), and the caller's time to the title.
void SshHandshakeFloodWhileACallerGetsIn(benchmark::State& state) {
  const auto flood = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Server ssh({"--ssh", "127.0.0.1:0"});
    std::vector<int> fds;
    for (std::size_t i = 0; i < flood; ++i)
      fds.push_back(support::connect_loopback(ssh.port, "127.0.0.2"));
    const auto start = Clock::now();
    SshCaller caller;
    const bool in =
        caller.connect(ssh.port, "127.0.0.1") && caller.at_title(start + std::chrono::seconds(30));
    const double to_title = ms(Clock::now() - start);
    std::size_t held = 0;
    for (const int fd : fds) {
      // A held connection has heard the server's version and waits; a
      // refused one has its line and its end.
      pollfd p{fd, POLLIN, 0};
      std::string said;
      while (::poll(&p, 1, 200) == 1) {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
          break;
        said.append(buffer, static_cast<std::size_t>(n));
        if (said.find("SSH-2.0-") != std::string::npos)
          break;
      }
      held += said.find("SSH-2.0-") != std::string::npos;
    }
    for (const int fd : fds)
      ::close(fd);
    if (!in)
      return state.SkipWithError("the caller did not get in");
    state.counters["flood_held"] = static_cast<double>(held);
    state.counters["caller_to_title_ms"] = to_title;
  }
}
BENCHMARK(SshHandshakeFloodWhileACallerGetsIn)
    ->Arg(1000)
    ->ArgName("connections")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
