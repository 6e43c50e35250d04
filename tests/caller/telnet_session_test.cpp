// Whole runs of bmdinfo --telnet with a libtelnet client at the other end
// of a socketpair, as inetd or systemd hand a caller over.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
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

enum class Then { type_keys, resize_and_type_keys, interrupt, hang_up };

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
      if (then == Then::resize_and_type_keys)
        client.send_window(100, 30);
      if (then == Then::type_keys || then == Then::resize_and_type_keys)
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

// The window size that came in the negotiation is the one the first picture
// is drawn for, not a resize after it: the screen is cleared and drawn whole
// once, at the start, in either encoding and with or without a size; a
// window resized after the first picture has it drawn whole again.
TEST(TelnetSession, TheScreenIsDrawnWholeOnceAWindowSizeFromTheNegotiationIsNoResize) {
  const std::optional<std::pair<int, int>> no_size;
  const struct {
    const char* type;
    std::optional<std::pair<int, int>> size;
    Then then;
    std::size_t clears;
  } cases[] = {
      {"xterm-256color", std::pair{80, 25}, Then::type_keys, 1},
      {"SyncTERM", std::pair{80, 25}, Then::type_keys, 1},
      {"xterm-256color", std::pair{132, 43}, Then::type_keys, 1},
      {"SyncTERM", no_size, Then::type_keys, 1},
      {"xterm-256color", std::pair{80, 25}, Then::resize_and_type_keys, 2},
  };
  for (const auto& c : cases) {
    const TelnetRun run =
        telnet_run({.types = {c.type}, .size = c.size}, c.then, through_to_the_end);
    const std::string_view clear = "\x1b[2J";
    std::size_t clears = 0;
    for (auto at = run.screen.find(clear); at != std::string::npos;
         at = run.screen.find(clear, at + 1))
      ++clears;
    EXPECT_EQ(run.status, 0) << c.type;
    EXPECT_EQ(clears, c.clears) << c.type << (c.size ? " with a size" : " without a size")
                                << (c.then == Then::resize_and_type_keys ? ", resized" : "");
  }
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
