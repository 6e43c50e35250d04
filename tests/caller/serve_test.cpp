// bmdinfo --serve as a sysop runs it: a real server process on 127.0.0.1,
// telnet clients made with libtelnet's client side, its log on a pipe.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telnet_client.hpp"

namespace {

using caller_test::ClientBehaviour;
using caller_test::TelnetClient;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Title, banner, the main menu, the membership page's three screens, the
// menu again, 9, the credits.
const std::string through_a_page = "\r\r\r\r1\r\r\r\r\r\r9\r\r";

class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> options) {
    int log[2];
    if (::pipe2(log, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log[1], STDERR_FILENO);
      std::vector<std::string> words = {"bmdinfo", "--serve", "127.0.0.1:0", "--clock", "virtual"};
      if (::geteuid() == 0)
        words.insert(words.end(), {"--user", "nobody"});
      words.insert(words.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (std::string& w : words)
        argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(BMDINFO_PATH, argv.data());
      _exit(127);
    }
    ::close(log[1]);
    log_ = log[0];
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0)
      ::close(log_);
  }

  // The next line of `event` in the log, within 20 s; the lines of other
  // events read on the way are kept for their own turn.
  json wait_for(const std::string& event) {
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
      if (it->value("event", "") == event) {
        json j = *it;
        backlog_.erase(it);
        return j;
      }
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    std::string line;
    while (Clock::now() < until) {
      pollfd p{log_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      char c;
      if (::read(log_, &c, 1) != 1)
        break;
      if (c != '\n') {
        line += c;
        continue;
      }
      json j = json::parse(line, nullptr, false);
      line.clear();
      if (j.is_object() && j.value("event", "") == event)
        return j;
      if (j.is_object())
        backlog_.push_back(std::move(j));
    }
    ADD_FAILURE() << "no " << event << " in the log";
    return json::object();
  }
  int port() {
    const std::string address = wait_for("listen").value("address", ":0");
    return std::stoi(address.substr(address.rfind(':') + 1));
  }
  // Sends `sig` and waits, up to 20 s, for the exit status.
  int end(int sig) {
    ::kill(pid_, sig);
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(50'000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int log_ = -1;
  bool exited_ = false;
  std::vector<json> backlog_;
};

// A connection to the server's port from `from`, a loopback address.
int connect_from(int port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Caller {
  int fd;
  TelnetClient client;
  bool typed = false;
  bool open = true;
  Caller(int port, ClientBehaviour behaviour, const char* from = "127.0.0.1")
      : fd(connect_from(port, from)), client(fd, std::move(behaviour)) {}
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
  const std::vector<ClientBehaviour> kinds = {
      {.types = {"SyncTERM"}}, {.types = {"xterm-256color"}}, {.types = {"ANSI"}}};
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
  EXPECT_EQ(terminals, (std::vector<std::string>{"ansi", "syncterm", "xterm-256color"}));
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
    const int fd = connect_from(port, from);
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
