// bmdinfo --ssh with real clients: OpenSSH's ssh and PuTTY's plink, each on
// a pseudo-terminal of its own, through every page, at every key wait the
// client's screen read back (libvterm in UTF-8, the ANSI.SYS model in code
// page 437) against the headless run's; a window that changes size, the
// break key, a client that goes away, the server's limits and its stop.

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssh_clients.hpp"
#include "support/caller_tour.hpp"
#include "terminal/vterm_screen.hpp"

namespace {

using ssh_test::json;
using ssh_test::PtyClient;
using ssh_test::SshServer;
using ssh_test::TempFolder;

struct Tour {
  std::vector<std::string> command;
  std::string term;
};

// The whole tour in UTF-8, truecolor, then 9: the client ends with the
// session's status, and the log tells of the caller as their client did.
void utf8_tour(const std::function<std::vector<std::string>(const SshServer&)>& command,
               const std::string& client, const std::string& user) {
  const std::vector<support::Screen> screens = caller_tour::expected_screens();
  TempFolder folder;
  SshServer server(folder.path, {"--colours", "truecolor"});
  ASSERT_GT(server.port(), 0);
  vterm_screen::Vterm terminal(25, 80);
  PtyClient caller(command(server), "xterm-256color", folder.path);
  const caller_tour::Client tour = caller.as_tour_client();
  EXPECT_EQ(caller_tour::walk(tour, screens, caller_tour::utf8_take(terminal),
                              caller_tour::utf8_compare(terminal)),
            screens.size());
  EXPECT_EQ(caller.wait_exit(), 0) << caller.output().substr(caller.output().size() - 200);
  const json start = server.wait_for("caller");
  EXPECT_EQ(start.value("encoding", ""), "utf8");
  EXPECT_EQ(start["size"], json::array({80, 25}));
  EXPECT_EQ(start.value("client", "").rfind(client, 0), 0u) << start.dump();
  EXPECT_EQ(start.value("user", ""), user);
  EXPECT_FALSE(start.contains("key"));
  const json end = server.wait_for("caller_end");
  EXPECT_EQ(end["status"], 0);
  EXPECT_EQ(end["reason"], "return");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(SshTour, OpenSshInUtf8SeesTheHeadlessScreenAtEveryKeyWait) {
  utf8_tour([](const SshServer& s) { return ssh_test::openssh(s.port()); }, "SSH-2.0-OpenSSH_",
            "bbs");
}

// PuTTY names its terminal xterm whatever the local one is, and signs in
// with a password: any will do.
TEST(SshTour, PlinkInUtf8SeesTheHeadlessScreenAtEveryKeyWait) {
  utf8_tour([](const SshServer& s) { return ssh_test::plink(s.port(), s.host_key()); },
            "SSH-2.0-PuTTY_", "visitor");
}

// TERM=ansi is a BBS terminal's type: code page 437, as SyncTERM gets it.
TEST(SshTour, OpenSshAsAnAnsiTerminalSeesTheHeadlessScreenInCodePage437) {
  const std::vector<support::Screen> screens = caller_tour::expected_screens();
  TempFolder folder;
  SshServer server(folder.path);
  support::AnsiSysScreen terminal(false);
  PtyClient caller(ssh_test::openssh(server.port()), "ansi", folder.path);
  const caller_tour::Client tour = caller.as_tour_client();
  EXPECT_EQ(caller_tour::walk(tour, screens, caller_tour::cp437_take(terminal),
                              caller_tour::cp437_compare(terminal)),
            screens.size());
  EXPECT_EQ(caller.wait_exit(), 0);
  EXPECT_FALSE(terminal.scrolled);
  const json start = server.wait_for("caller");
  EXPECT_EQ(start.value("terminal", ""), "ansi");
  EXPECT_EQ(start.value("encoding", ""), "cp437");
}

// Mid-session the window grows: the page is drawn whole again, so that a
// terminal that knew nothing before shows it; back to 80 x 25 it is the
// headless screen once more. Then the break key ends the session, 130 for
// the client too.
TEST(SshTour, AResizeRedrawsAndTheBreakKeyEndsWith130) {
  const std::vector<support::Screen> screens = caller_tour::expected_screens();
  TempFolder folder;
  SshServer server(folder.path, {"--colours", "truecolor"});
  vterm_screen::Vterm terminal(25, 80);
  PtyClient caller(ssh_test::openssh(server.port()), "xterm-256color", folder.path);
  const caller_tour::Client tour = caller.as_tour_client();
  // To the main menu.
  ASSERT_EQ(caller_tour::walk(tour, screens, caller_tour::utf8_take(terminal),
                              caller_tour::utf8_compare(terminal), 4),
            4u);
  const support::Screen& menu = screens[4];
  ASSERT_EQ(caller_tour::wait_for_screen(tour, caller_tour::utf8_take(terminal),
                                         caller_tour::utf8_compare(terminal), menu),
            "");
  const auto showing = [&](vterm_screen::Vterm& t, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (t.take(caller.output()); !t.shows(text); t.take(caller.output())) {
      if (std::chrono::steady_clock::now() > until || !caller.pump(20))
        return false;
    }
    return true;
  };
  vterm_screen::Vterm larger(30, 100);
  larger.start_at(caller.output().size());
  caller.resize(100, 30);
  EXPECT_TRUE(showing(larger, "Menu Selection"));
  vterm_screen::Vterm again(25, 80);
  again.start_at(caller.output().size());
  caller.resize(80, 25);
  EXPECT_EQ(caller_tour::wait_for_screen(tour, caller_tour::utf8_take(again),
                                         caller_tour::utf8_compare(again), menu),
            "");
  caller.type("\x03");
  EXPECT_EQ(caller.wait_exit(), 130);
  server.wait_for("caller");
  const json end = server.wait_for("caller_end");
  EXPECT_EQ(end["status"], 130);
  EXPECT_EQ(end["reason"], "break");
}

// The client's process killed at the title: the connection drops, 129.
TEST(SshTour, AClientThatGoesAwayIsAHangup) {
  TempFolder folder;
  SshServer server(folder.path);
  PtyClient caller(ssh_test::openssh(server.port()), "ansi", folder.path);
  server.wait_for("caller");
  for (int i = 0; i < 500 && caller.output().find("Press Enter") == std::string::npos; ++i)
    ASSERT_TRUE(caller.pump(20));
  caller.kill();
  const json end = server.wait_for("caller_end");
  EXPECT_EQ(end["status"], 129);
  EXPECT_EQ(end["reason"], "hangup");
}

// A full board tells the next caller so on their screen; SIGTERM ends every
// session, each client told its status.
TEST(SshTour, TheLimitsRefuseOneMoreAndSigtermEndsEverySession) {
  TempFolder folder;
  SshServer server(folder.path, {"--max-callers", "2"});
  std::vector<std::unique_ptr<PtyClient>> callers;
  for (int i = 0; i < 2; ++i) {
    callers.push_back(
        std::make_unique<PtyClient>(ssh_test::openssh(server.port()), "ansi", folder.path));
    server.wait_for("caller");
  }
  PtyClient third(ssh_test::openssh(server.port()), "ansi", folder.path);
  EXPECT_EQ(server.wait_for("refused").value("reason", ""), "max_callers");
  EXPECT_EQ(third.wait_exit(), 2);
  EXPECT_NE(third.output().find("Blackmarrowdelve is full: all 2 lines are busy"),
            std::string::npos)
      << third.output();

  EXPECT_EQ(server.end(SIGTERM), 0);
  for (int i = 0; i < 2; ++i) {
    const json end = server.wait_for("caller_end");
    EXPECT_EQ(end["reason"], "server_stopped");
    EXPECT_EQ(end["status"], 143);
  }
  for (auto& c : callers)
    EXPECT_EQ(c->wait_exit(), 143);
}

}  // namespace
