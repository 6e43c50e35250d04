// bmdinfo --serve as a sysop runs it: a real server process on 127.0.0.1,
// telnet clients made with libtelnet's client side, its log on a pipe.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "telnet_client.hpp"

namespace {

using caller_test::ClientBehaviour;
using caller_test::TelnetClient;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Title, banner, the main menu, the membership page's three screens, the
// menu again, 9, the credits.
const std::string through_a_page = "\r\r\r\r1\r\r\r\r\r\r9\r\r";

// bmdinfo --serve on a port of its own, on the virtual clock, with `options`.
class ServeProcess : public support::ServerProcess {
 public:
  explicit ServeProcess(const std::vector<std::string>& options)
      : support::ServerProcess(command(options)) {}

 private:
  static std::vector<std::string> command(const std::vector<std::string>& options) {
    std::vector<std::string> words = {BMDINFO_PATH, "--serve", "127.0.0.1:0", "--clock", "virtual"};
    if (::geteuid() == 0)
      words.insert(words.end(), {"--user", "nobody"});
    words.insert(words.end(), options.begin(), options.end());
    return words;
  }
};

struct Caller {
  int fd;
  TelnetClient client;
  bool typed = false;
  bool open = true;
  Caller(int port, ClientBehaviour behaviour, const char* from = "127.0.0.1")
      : fd(support::connect_loopback(port, from)), client(fd, std::move(behaviour)) {}
  ~Caller() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Pumps every caller, each typing `keys` once its first picture has come,
// until all have been hung up on or 60 s have passed.
void pump_all(std::vector<std::unique_ptr<Caller>>& callers, const std::string& keys) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  for (bool any = true; any && Clock::now() < until;) {
    any = false;
    for (auto& c : callers) {
      if (!c->open)
        continue;
      any = true;
      c->open = c->client.pump(10);
      if (c->open && !c->typed && !c->client.screen().empty() && !keys.empty()) {
        c->client.send_keys(keys);
        c->typed = true;
      }
    }
  }
}

TEST(Serve, CallersAtOnceEachThroughAPageToNineAndTheLogSaysSo) {
  ServeProcess server({});
  const int port = server.port();
  ASSERT_GT(port, 0);
  // The last names two types; the first, a BBS terminal's, decides.
  const std::vector<ClientBehaviour> kinds = {{.types = {"SyncTERM"}},
                                              {.types = {"xterm-256color"}},
                                              {.types = {"ANSI"}},
                                              {.types = {"ANSI", "VT100"}}};
  std::vector<std::unique_ptr<Caller>> callers;
  for (const ClientBehaviour& kind : kinds)
    callers.push_back(std::make_unique<Caller>(port, kind));
  pump_all(callers, through_a_page);
  for (std::size_t i = 0; i < callers.size(); ++i) {
    EXPECT_FALSE(callers[i]->open) << i << ": the server ends the call after 9";
    EXPECT_NE(callers[i]->client.screen().find("member of Blackmarrowdelve"), std::string::npos)
        << i << ": the membership page";
  }
  // Each caller's start with what their terminal said, and their end.
  std::vector<json> starts, ends;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    starts.push_back(server.wait_for("caller"));
  for (std::size_t i = 0; i < kinds.size(); ++i)
    ends.push_back(server.wait_for("caller_end"));
  std::vector<std::string> terminals;
  for (const json& s : starts) {
    terminals.push_back(s.value("terminal", ""));
    EXPECT_EQ(s.value("encoding", ""),
              s.value("terminal", "") == "xterm-256color" ? "utf8" : "cp437");
    EXPECT_EQ(s["size"], json::array({80, 25}));
    EXPECT_EQ(s.value("address", "").rfind("127.0.0.1:", 0), 0u);
  }
  std::sort(terminals.begin(), terminals.end());
  EXPECT_EQ(terminals, (std::vector<std::string>{"ansi", "ansi", "syncterm", "xterm-256color"}));
  for (const json& e : ends) {
    EXPECT_EQ(e["status"], 0);
    EXPECT_EQ(e["reason"], "return");
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Serve, TheLimitsRefuseOneMoreAndSigtermEndsEverySession) {
  ServeProcess server({"--max-callers", "3", "--max-per-address", "2"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<Caller>> callers;
  const auto start = [&](const char* from) {
    callers.push_back(std::make_unique<Caller>(port, ClientBehaviour{}, from));
    Caller& c = *callers.back();
    // Answers the opening and waits for the title.
    for (int i = 0; i < 1000 && c.client.screen().empty(); ++i)
      ASSERT_TRUE(c.client.pump(10));
    ASSERT_FALSE(c.client.screen().empty()) << from;
    server.wait_for("caller");
  };
  // One more than a caller whose process has begun is told why in a line.
  const auto refused = [&](const char* from, const char* reason) {
    const int fd = support::connect_loopback(port, from);
    ASSERT_GE(fd, 0);
    std::string said;
    for (int i = 0; i < 200; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(server.wait_for("refused").value("reason", ""), reason);
  };
  start("127.0.0.1");
  start("127.0.0.1");
  refused("127.0.0.1", "max_per_address");
  start("127.0.0.2");
  refused("127.0.0.3", "max_callers");

  // The clients keep reading while the server stops.
  for (auto& c : callers)
    c->client.start(std::chrono::seconds(20));
  EXPECT_EQ(server.end(SIGTERM), 0);
  for (int i = 0; i < 3; ++i) {
    const json end = server.wait_for("caller_end");
    EXPECT_EQ(end["reason"], "server_stopped");
    EXPECT_EQ(end["status"], 143);
  }
}

}  // namespace
