// A caller's time limits and a caller who stops reading, in a session of the
// server's caller process (forked here), with the limits cut to a moment.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/caller/telnet_session.hpp"
#include "host/server/server.hpp"
#include "host/terminal/terminal_host.hpp"
#include "support/server_process.hpp"
#include "telnet_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using host::caller::TelnetSettings;
using nlohmann::json;

struct Ended {
  int status = -1;
  std::string reason;  // from the caller's reports to the server
  std::string screen;
  bool alive_after_typing = false;
};

// `types_now_and_then`: a key the menu does not take, at a quarter of the
// idle time; `sends_no_keys`: as often, a byte UTF-8 never uses and a
// telnet NOP, which are no keys.
enum class Caller { silent, types_now_and_then, sends_no_keys, never_reads };

// One caller's process on a socketpair, the caller `how`.
Ended session(TelnetSettings settings, Caller how) {
  settings.clock = host::ClockKind::virtual_clock;
  int fds[2], report[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || ::pipe(report) != 0)
    return {};
  if (how == Caller::never_reads) {
    // A small window, so that what the caller leaves unread soon fills it.
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    ::close(report[0]);
    host::server::Call call(fds[0], 1, "127.0.0.1:1", report[1]);
    _exit(host::caller::serve_telnet_call(settings, call));
  }
  ::close(fds[0]);
  ::close(report[1]);
  Ended ended;
  if (how == Caller::never_reads) {
    // Straight to the demo, and not a byte read.
    const std::string keys = "\r\r\r\r2";
    EXPECT_EQ(::write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  } else {
    // A terminal in UTF-8, where a byte UTF-8 never uses is no key at all.
    caller_test::TelnetClient client(fds[1], {.types = {"xterm-256color"}});
    const auto until = Clock::now() + 30s;
    bool at_menu = false;
    auto typing_until = Clock::time_point::max();
    auto next_key = Clock::now();
    const bool now_and_then = how == Caller::types_now_and_then || how == Caller::sends_no_keys;
    while (Clock::now() < until && client.pump(20)) {
      if (!now_and_then || client.screen().empty())
        continue;
      if (!at_menu) {
        client.send_keys("\r\r\r\r");
        at_menu = true;
        typing_until = Clock::now() + 3 * settings.idle;
      } else if (Clock::now() >= typing_until) {
        ended.alive_after_typing = true;
        typing_until = Clock::time_point::max();
      } else if (Clock::now() >= next_key && typing_until != Clock::time_point::max()) {
        if (how == Caller::types_now_and_then) {
          client.send_keys("x");
        } else {
          client.send_keys("\xc0");
          client.send_command(TELNET_NOP);
        }
        next_key = Clock::now() + settings.idle / 4;
      }
    }
    ended.screen = client.screen();
  }
  ended.status = support::reap(pid, std::chrono::seconds(30));
  ::close(fds[1]);
  std::string reports;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    reports.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  for (std::size_t at = 0, end; (end = reports.find('\n', at)) != std::string::npos; at = end + 1) {
    const json j = json::parse(reports.substr(at, end - at), nullptr, false);
    if (j.is_object() && j.contains("reason"))
      ended.reason = j["reason"].get<std::string>();
  }
  return ended;
}

TEST(SessionLimits, IdleSessionTimeAndStalledEndTheSessionWithTheirReasons) {
  struct Case {
    const char* name;
    std::chrono::milliseconds idle, session, stall;
    Caller caller;
    int status;
    const char* reason;
    // On the caller's screen.
    std::vector<const char*> says;
  };
  const Case cases[] = {
      {"idle", 400ms, 30min, 60s, Caller::silent, 124, "idle", {"Goodbye"}},
      {"a key restarts the idle count",
       600ms,
       30min,
       60s,
       Caller::types_now_and_then,
       124,
       "idle",
       {"Goodbye"}},
      {"bytes that are no key do not",
       600ms,
       30min,
       60s,
       Caller::sends_no_keys,
       124,
       "idle",
       {"Goodbye"}},
      {"session time",
       60s,
       1500ms,
       60s,
       Caller::silent,
       124,
       "session_time",
       // The warning at the key wait, over the bottom line, then the goodbye.
       {"\x1b[25;1H", "1 minute left", "Your time is up"}},
      {"stalled", 60s, 30min, 300ms, Caller::never_reads, 129, "stalled", {}},
  };
  for (const Case& c : cases) {
    TelnetSettings settings;
    settings.idle = c.idle;
    settings.session = c.session;
    settings.stall = c.stall;
    const Ended e = session(settings, c.caller);
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.reason, c.reason) << c.name;
    for (const char* says : c.says)
      EXPECT_NE(e.screen.find(says), std::string::npos) << c.name << ": " << says;
    if (c.caller == Caller::types_now_and_then) {
      EXPECT_TRUE(e.alive_after_typing) << "typing kept the session past three idle times";
    }
    if (c.caller == Caller::sends_no_keys) {
      EXPECT_FALSE(e.alive_after_typing) << "bytes that are no key kept the session";
    }
  }
}

// A caller of the server on a real TCP connection who never reads, their
// receive buffer small: what the kernel holds for them, not our queue, is
// where the screens wait, and the stall limit lets them go all the same,
// logged as stalled. (The kernel's send buffer on loopback takes the whole
// demo: counting only our queue, the caller would hold the line to the end.)
TEST(SessionLimits, ACallerOverTcpWhoNeverReadsIsLetGoAsStalled) {
  TelnetSettings settings;
  settings.stall = 500ms;
  settings.idle = 10min;
  host::server::ServerSettings server_settings;
  server_settings.address = {"127.0.0.1", 0};
  if (::geteuid() == 0)
    server_settings.user = "nobody";
  support::ServerProcess server([&] {
    return host::server::run_server(server_settings, [&](host::server::Call& call) {
      return host::caller::serve_telnet_call(settings, call);
    });
  });
  const int port = server.port();
  ASSERT_GT(port, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Straight to the demo, and not a byte read.
  const std::string keys = "\r\r\r\r2";
  EXPECT_EQ(::write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  const json end = server.wait_for("caller_end", 30s);
  EXPECT_EQ(end.value("reason", ""), "stalled");
  EXPECT_EQ(end.value("status", 0), 129);
  ::close(fd);
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(SessionLimits, TheWarningAtTwoAndOneMinutesLeft) {
  using host::time_left_warning;
  EXPECT_EQ(time_left_warning(3min), "");
  EXPECT_EQ(time_left_warning(2min + 1ms), "");
  using ms = std::chrono::milliseconds;
  for (const ms left : {ms(2min), ms(90s), ms(60s) + 1ms})
    EXPECT_NE(time_left_warning(left).find("2 minutes left"), std::string::npos);
  for (const ms left : {ms(60s), ms(1)})
    EXPECT_NE(time_left_warning(left).find("1 minute left"), std::string::npos);
}

}  // namespace
