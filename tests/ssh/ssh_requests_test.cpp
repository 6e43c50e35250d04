// What an SSH caller may ask for, asked by a scripted client (paramiko):
// any way of signing in gets in, with any name; a pty and a shell get the
// program, and nothing else is granted: no subsystem (sftp), command, pty-less
// shell, X11, agent, environment, forwarding either way or second channel.
// A connection that never reaches its shell is let go at the end of the
// login grace time, and one address holds only a few handshakes at once.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ssh/ssh_server.hpp"
#include "ssh_clients.hpp"
#include "support/server_process.hpp"

namespace {

using ssh_test::json;
using ssh_test::scripted;
using ssh_test::SshServer;
using ssh_test::TempFolder;

// Every way in: the program's first screen, and the break key's 130 back;
// the log names the user, and the key by its fingerprint alone.
TEST(SshRequests, AnyWayOfSigningInGetsTheProgram) {
  TempFolder folder;
  SshServer server(folder.path);
  for (const char* way : {"none", "password", "keyboard-interactive", "publickey"}) {
    const json answer = scripted(server.port(), way);
    EXPECT_EQ(answer.value("authenticated", false), true) << answer.dump();
    EXPECT_EQ(answer.value("shell", false), true) << answer.dump();
    EXPECT_EQ(answer.value("exit", 0), 130) << answer.dump();
    const json start = server.wait_for("caller");
    EXPECT_EQ(start.value("user", ""), std::string(way) == "none" ? "bbs" : "ada") << way;
    EXPECT_EQ(start.value("client", "").rfind("SSH-2.0-paramiko", 0), 0u) << way;
    if (answer.contains("key"))
      EXPECT_EQ(start.value("key", ""), answer["key"]) << way;
    else
      EXPECT_FALSE(start.contains("key")) << way;
    EXPECT_EQ(server.wait_for("caller_end").value("reason", ""), "break") << way;
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// The pty's size as the log has it: a size no terminal has is taken for
// none, and the page's own is used.
TEST(SshRequests, APtyOfNoSizeOrOfNoTerminalsSizeGetsThePagesSize) {
  TempFolder folder;
  SshServer server(folder.path);
  struct Case {
    const char* window;
    json size;
  };
  const Case cases[] = {{"window-132x43", {132, 43}},
                        {"window-0x0", {80, 25}},
                        {"window-100x0", {80, 25}},
                        {"window-70000x30", {80, 25}},
                        {"window-4294967295x25", {80, 25}}};
  for (const Case& c : cases) {
    const json answer = scripted(server.port(), c.window);
    EXPECT_EQ(answer.value("shell", false), true) << answer.dump();
    EXPECT_EQ(server.wait_for("caller")["size"], c.size) << c.window;
    server.wait_for("caller_end");
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(SshRequests, NothingButAShellOnAPtyIsGranted) {
  TempFolder folder;
  SshServer server(folder.path);
  // Refused on a session channel, which the client then closes: no session.
  for (const char* asked : {"sftp", "exec", "env", "x11", "agent", "no-pty"}) {
    const json answer = scripted(server.port(), asked);
    EXPECT_EQ(answer.value("authenticated", false), true) << answer.dump();
    EXPECT_EQ(answer.value("refused", false), true) << answer.dump();
  }
  // Refused on the connection, which goes on to its session.
  for (const char* asked : {"direct-tcpip", "tcpip-forward", "second-channel"}) {
    const json answer = scripted(server.port(), asked);
    EXPECT_EQ(answer.value("refused", false), true) << answer.dump();
    EXPECT_EQ(answer.value("shell", false), true) << answer.dump();
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
  // Only the three that reached their shell were callers.
  int callers = 0;
  for (const std::string& line : server.read_to_end()) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "caller")
      ++callers;
  }
  EXPECT_EQ(callers, 3);
}

// The server with a login grace time of one second, as the tests set it.
class ShortGraceServer : public support::ServerProcess {
 public:
  // `per_address`: the handshakes one address may hold at once.
  explicit ShortGraceServer(const TempFolder& folder, int per_address = 8)
      : support::ServerProcess([folder = folder.path.string(), per_address] {
          host::server::ServerSettings server;
          server.address = {"127.0.0.1", 0};
          server.others.most_per_address = per_address;
          if (::geteuid() == 0)
            server.user = "nobody";
          host::ssh::SshSettings ssh;
          ssh.host_key = folder + "/key";
          ssh.login_grace = std::chrono::seconds(1);
          return host::ssh::run_ssh_server(server, ssh);
        }) {}
};

TEST(SshRequests, AConnectionWithoutAShellIsLetGoAtTheEndOfTheGraceTime) {
  TempFolder folder;
  ShortGraceServer server(folder);
  const int port = server.port();
  ASSERT_GT(port, 0);
  // Signed in, a channel open, no shell asked for.
  const json answer = scripted(port, "idle");
  EXPECT_EQ(answer.value("closed", false), true) << answer.dump();
  EXPECT_LT(answer.value("seconds", 99.0), 5.0) << answer.dump();
  EXPECT_EQ(server.wait_for("refused").value("reason", ""), "login_timeout");
  // Not a byte of the handshake: the version line, a goodbye, the end.
  const int fd = support::connect_loopback(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(support::read_line(fd, std::chrono::seconds(5)).rfind("SSH-2.0-", 0), 0u);
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    ended = ::poll(&p, 1, 50) == 1 && ::read(fd, buffer, sizeof buffer) <= 0;
  }
  EXPECT_TRUE(ended);
  ::close(fd);
  EXPECT_EQ(server.wait_for("refused").value("reason", ""), "login_timeout");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// Handshakes from one address fill its few places and no more; a caller
// from elsewhere still gets in.
TEST(SshRequests, OneAddressHoldsOnlyAFewHandshakesAtOnce) {
  TempFolder folder;
  ShortGraceServer server(folder, 3);
  const int port = server.port();
  ASSERT_GT(port, 0);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(support::connect_loopback(port, "127.0.0.2"));
    // Each has its process once the server says its version.
    EXPECT_EQ(support::read_line(held.back(), std::chrono::seconds(5)).rfind("SSH-2.0-", 0), 0u);
  }
  const int one_more = support::connect_loopback(port, "127.0.0.2");
  EXPECT_EQ(server.wait_for("refused").value("reason", ""), "max_handshakes_per_address");
  EXPECT_NE(support::read_line(one_more, std::chrono::seconds(5)).find("Too many connections"),
            std::string::npos);
  const json answer = scripted(port, "none", "127.0.0.1");
  EXPECT_EQ(answer.value("shell", false), true) << answer.dump();
  for (const int fd : held)
    ::close(fd);
  ::close(one_more);
  EXPECT_EQ(server.end(SIGTERM), 0);
}

}  // namespace
