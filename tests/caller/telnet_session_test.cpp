// Whole runs of bmdinfo --telnet with a libtelnet client at the other end
// of a socketpair, as inetd or systemd hand a caller over.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/server_process.hpp"
#include "telnet_client.hpp"

namespace {

using caller_test::ClientBehaviour;
using caller_test::TelnetClient;

struct TelnetRun {
  int status = -1;
  std::string screen;
};

enum class Then { type_keys, interrupt, hang_up };

// Starts bmdinfo --telnet on the virtual clock, waits for its first picture,
// then does `then`, and reads the screen until the program ends (a minute
// at most).
TelnetRun telnet_run(ClientBehaviour behaviour, Then then, const std::string& keys = "") {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::dup2(fds[0], STDOUT_FILENO);
    ::execl(BMDINFO_PATH, "bmdinfo", "--telnet", "--clock", "virtual", nullptr);
    _exit(127);
  }
  ::close(fds[0]);
  TelnetRun run;
  {
    TelnetClient client(fds[1], std::move(behaviour));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool acted = false;
    while (std::chrono::steady_clock::now() < until) {
      if (!client.pump(20))
        break;
      if (acted || client.screen().empty())
        continue;
      acted = true;
      if (then == Then::type_keys)
        client.send_keys(keys);
      else if (then == Then::interrupt)
        client.send_command(TELNET_IP);
      else
        break;
    }
    run.screen = client.screen();
  }
  ::close(fds[1]);
  run.status = support::reap(pid, std::chrono::seconds(30));
  return run;
}

// Title, banner, the main menu, 9, the credits: the way out.
const std::string through_to_the_end = "\r\r\r\r9\r\r";

TEST(TelnetSession, ABbsTerminalGetsCodePage437AndLeavesWithNine) {
  const TelnetRun run = telnet_run({.types = {"SyncTERM"}}, Then::type_keys, through_to_the_end);
  EXPECT_EQ(run.status, 0);
  // The title's shading as the screen's own bytes, no UTF-8 and none of the
  // DEC modes but the cursor's.
  EXPECT_NE(run.screen.find("\xb0"), std::string::npos);
  EXPECT_NE(run.screen.find("\xb2"), std::string::npos);
  EXPECT_EQ(run.screen.find("\xe2\x96"), std::string::npos);
  EXPECT_EQ(run.screen.find("\x1b[?2026"), std::string::npos);
}

TEST(TelnetSession, TodaysTerminalGetsUtf8AndLeavesWithNine) {
  const TelnetRun run =
      telnet_run({.types = {"xterm-256color"}}, Then::type_keys, through_to_the_end);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.screen.find("\xe2\x96\x91"), std::string::npos);  // the title's light shade
  EXPECT_NE(run.screen.find("\x1b[?2026h"), std::string::npos);
}

TEST(TelnetSession, InterruptProcessIsTheBreakKey) {
  const TelnetRun run = telnet_run({}, Then::interrupt);
  EXPECT_EQ(run.status, 130);
}

TEST(TelnetSession, ACallerWhoHangsUpEndsTheirProcess) {
  const TelnetRun run = telnet_run({}, Then::hang_up);
  EXPECT_EQ(run.status, 129);
}

}  // namespace
