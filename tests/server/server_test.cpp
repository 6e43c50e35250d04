// The server on 127.0.0.1 with a trivial caller's process: it greets the
// caller and ends as the caller's first byte says. The server runs in a
// process of its own, its log on a pipe.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/server/server.hpp"
#include "support/server_process.hpp"

namespace {

using host::server::Call;
using host::server::CallerFunction;
using host::server::run_server;
using host::server::ServerSettings;
using nlohmann::json;

constexpr int wait_ms = 10'000;

std::string read_line(int fd) {
  return support::read_line(fd, std::chrono::milliseconds(wait_ms));
}

// The caller's process of these tests.
int greet_and_end(Call& call) {
  call.started("testterm", "cp437", 80, 25);
  const std::string greeting = "hello " + std::to_string(call.id()) + " uid " +
                               std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) +
                               "\r\n";
  if (::write(call.socket(), greeting.data(), greeting.size()) < 0)
    return 129;
  pollfd p{call.socket(), POLLIN, 0};
  char c = 0;
  if (::poll(&p, 1, 30'000) <= 0 || ::read(call.socket(), &c, 1) != 1)
    return 129;
  switch (c) {
    case '0':
      return 0;
    case '1':
      return 1;
    case 'b':
      return 130;
    case 'i':
      call.ending("idle");
      return 124;
    case 't':
      call.ending("session_time");
      return 124;
    case 'x':
      throw std::runtime_error("a session that fails");
    case 's':
      // Stays until the server stops it.
      ::poll(&p, 0, 30'000);
      return 0;
    default:
      return 3;
  }
}

// The same, first saying who its process's parent is: the server, or the
// spawner that forked it.
int say_parent_and_greet(Call& call) {
  const std::string parent = "parent " + std::to_string(::getppid()) + "\r\n";
  if (::write(call.socket(), parent.data(), parent.size()) < 0)
    return 129;
  return greet_and_end(call);
}

ServerSettings loopback() {
  ServerSettings s;
  s.address = {"127.0.0.1", 0};
  // Root must name an account; these tests run as whoever runs them.
  if (::geteuid() == 0)
    s.user = "nobody";
  return s;
}

// run_server in a process of its own, its log on standard error; `before`
// runs in that process first.
class ServerProcess : public support::ServerProcess {
 public:
  explicit ServerProcess(ServerSettings settings, CallerFunction serve = greet_and_end,
                         const std::function<void()>& before = {})
      : support::ServerProcess([&] {
          if (before)
            before();
          return run_server(settings, serve);
        }) {}
};

// A caller connected from `from` (a loopback address of its own).
struct Caller {
  int fd = -1;
  Caller(int port, const char* from = "127.0.0.1") : fd(support::connect_loopback(port, from)) {}
  ~Caller() { hang_up(); }
  std::string line() { return read_line(fd); }
  void send(char c) { ASSERT_EQ(::write(fd, &c, 1), 1); }
  void hang_up() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  // The server let go of the caller: the end of the stream comes, and
  // nothing more before it. A process ended before it read what the caller
  // sent resets the connection instead, which is as much the end.
  bool let_go() {
    for (int i = 0; i < wait_ms / 100; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      char c;
      const ssize_t n = ::read(fd, &c, 1);
      return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    return false;
  }
};

// A process's state (R, S, T, Z...) and parent; state 0 once it is gone.
struct ProcessState {
  char state = 0;
  pid_t parent = 0;
};
ProcessState state_of(const std::filesystem::path& process) {
  std::ifstream stat(process / "stat");
  std::string text;
  ProcessState p;
  const auto close = std::getline(stat, text) ? text.rfind(')') : std::string::npos;
  if (close == std::string::npos ||
      std::sscanf(text.c_str() + close + 1, " %c %d", &p.state, &p.parent) != 2)
    return {};
  return p;
}
ProcessState state_of(pid_t pid) {
  return state_of(std::filesystem::path("/proc") / std::to_string(pid));
}

// The children of `parent`, with their states.
std::vector<std::pair<pid_t, char>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, char>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const ProcessState p = state_of(entry.path());
    if (p.state != 0 && p.parent == parent)
      children.emplace_back(std::stoi(entry.path().filename().string()), p.state);
  }
  return children;
}

// The server's callers' processes that have ended but were never waited
// for: its own children, and its spawners'.
int zombies_of(pid_t server) {
  int zombies = 0;
  for (const auto& [pid, state] : children_of(server)) {
    zombies += state == 'Z';
    for (const auto& [caller, its_state] : children_of(pid))
      zombies += its_state == 'Z';
  }
  return zombies;
}

// Whether `pid` has ended (a zombie nobody waits for is as ended), within 10 s.
bool comes_to_an_end(pid_t pid) {
  for (int i = 0; i < wait_ms / 10; ++i) {
    const char state = state_of(pid).state;
    if (state == 0 || state == 'Z')
      return true;
    ::usleep(10'000);
  }
  return false;
}

// `count` callers who dial while the server is stopped, so that it takes
// them all in one turn once it goes on: the first it forks itself, those
// after it go to its spawners in turn.
std::vector<std::unique_ptr<Caller>> dial_at_once(const ServerProcess& server, int port,
                                                  int count) {
  ::kill(server.pid(), SIGSTOP);
  while (state_of(server.pid()).state != 'T')
    ::usleep(1000);
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < count; ++i)
    callers.push_back(std::make_unique<Caller>(port));
  ::kill(server.pid(), SIGCONT);
  return callers;
}

// The parent a caller of say_parent_and_greet was told of; its greeting is read too.
pid_t parent_of(Caller& caller) {
  const std::string said = caller.line();
  const std::string hello = caller.line();
  return said.starts_with("parent ") && hello.starts_with("hello ") ? std::stoi(said.substr(7)) : 0;
}

// `count` callers dialed at once who stay in their sessions until the
// server stops them; each is in theirs when this returns.
std::vector<std::unique_ptr<Caller>> in_their_sessions(ServerProcess& server, int port, int count) {
  auto callers = dial_at_once(server, port, count);
  for (auto& c : callers) {
    EXPECT_NE(parent_of(*c), 0);
    c->send('s');
  }
  for (std::size_t i = 0; i < callers.size(); ++i)
    server.wait_for("caller");
  return callers;
}

// A server's children as they were forked, oldest first: before its first
// caller, the spawners it started with.
std::vector<pid_t> spawners_of(const ServerProcess& server) {
  const std::string self = std::to_string(server.pid());
  std::ifstream in("/proc/" + self + "/task/" + self + "/children");
  std::vector<pid_t> spawners;
  for (pid_t pid; in >> pid;)
    spawners.push_back(pid);
  return spawners;
}

TEST(Server, LogsEachCallerFromStartToEnd) {
  ServerProcess server(loopback());
  const int port = server.port();
  ASSERT_GT(port, 0);
  Caller caller(port);
  EXPECT_EQ(caller.line().substr(0, 8), "hello 1 ");
  caller.send('0');
  const json start = server.wait_for("caller");
  EXPECT_EQ(start["id"], 1);
  EXPECT_TRUE(start["address"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(start["terminal"], "testterm");
  EXPECT_EQ(start["encoding"], "cp437");
  EXPECT_EQ(start["size"], json::array({80, 25}));
  const json end = server.wait_for("caller_end");
  EXPECT_EQ(end["id"], 1);
  EXPECT_EQ(end["status"], 0);
  EXPECT_EQ(end["reason"], "return");
  EXPECT_TRUE(end["seconds"].is_number());
  EXPECT_GE(end["seconds"].get<double>(), 0.0);
  // Each line starts with its event and ends with its time, in UTC.
  for (const std::string& line : server.raw_lines()) {
    EXPECT_TRUE(line.starts_with("{\"event\":")) << line;
    const json j = json::parse(line);
    const std::string time = j["time"];
    EXPECT_EQ(time.size(), 20u) << line;
    EXPECT_EQ(time.back(), 'Z') << line;
    EXPECT_EQ(time[10], 'T') << line;
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Server, ListensOnIpv6TooAndWritesItsAddressesBracketed) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loop6{};
  loop6.sin6_family = AF_INET6;
  loop6.sin6_addr = in6addr_loopback;
  const bool has_ipv6 =
      probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loop6), sizeof loop6) == 0;
  if (probe >= 0)
    ::close(probe);
  if (!has_ipv6)
    GTEST_SKIP() << "no IPv6 loopback here";

  ServerSettings settings = loopback();
  settings.address = {"::1", 0};
  ServerProcess server(settings);
  const json listen = server.wait_for("listen");
  const std::string address = listen["address"];
  ASSERT_TRUE(address.starts_with("[::1]:")) << address;
  loop6.sin6_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(6))));
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&loop6), sizeof loop6), 0);
  EXPECT_EQ(read_line(fd).substr(0, 8), "hello 1 ");
  ASSERT_EQ(::write(fd, "0", 1), 1);
  EXPECT_TRUE(server.wait_for("caller")["address"].get<std::string>().starts_with("[::1]:"));
  server.wait_for("caller_end");
  ::close(fd);
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Server, EndStatusesAndTheirReasons) {
  ServerProcess server(loopback());
  const int port = server.port();
  struct Case {
    char key;  // 0: the caller hangs up
    int status;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {'0', 0, "return"}, {'1', 1, "exit"},           {'b', 130, "break"},
      {'i', 124, "idle"}, {'t', 124, "session_time"}, {0, 129, "hangup"},
  };
  int id = 0;
  for (const Case& c : cases) {
    Caller caller(port);
    ASSERT_FALSE(caller.line().empty()) << c.reason;
    if (c.key != 0)
      caller.send(c.key);
    else
      caller.hang_up();
    const json end = server.wait_for("caller_end");
    EXPECT_EQ(end["id"], ++id);
    EXPECT_EQ(end["status"], c.status) << c.reason;
    EXPECT_EQ(end["reason"], c.reason);
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Server, NoCallerIsLeftAZombie) {
  ServerProcess server(loopback());
  const int port = server.port();
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::make_unique<Caller>(port));
    ASSERT_FALSE(callers.back()->line().empty());
  }
  for (auto& c : callers)
    c->send('0');
  for (int i = 0; i < 4; ++i)
    server.wait_for("caller_end");
  EXPECT_EQ(zombies_of(server.pid()), 0);
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Server, OneCallerTooManyIsToldSoInOneLineAndLetGo) {
  ServerSettings settings = loopback();
  settings.max_callers = 3;
  settings.max_per_address = 2;
  ServerProcess server(settings);
  const int port = server.port();
  Caller a1(port), a2(port);
  ASSERT_FALSE(a1.line().empty());
  ASSERT_FALSE(a2.line().empty());

  Caller a3(port);
  EXPECT_EQ(a3.line(),
            "Too many calls from your address at once (2). Please hang up one of "
            "them first.\r\n");
  EXPECT_TRUE(a3.let_go());
  json refused = server.wait_for("refused");
  EXPECT_EQ(refused["reason"], "max_per_address");
  EXPECT_TRUE(refused["address"].get<std::string>().starts_with("127.0.0.1:"));

  Caller b1(port, "127.0.0.2");
  ASSERT_FALSE(b1.line().empty());
  Caller b2(port, "127.0.0.2");
  EXPECT_EQ(b2.line(),
            "Blackmarrowdelve is full: all 3 lines are busy. Please call again "
            "later.\r\n");
  EXPECT_TRUE(b2.let_go());
  refused = server.wait_for("refused");
  EXPECT_EQ(refused["reason"], "max_callers");
  EXPECT_TRUE(refused["address"].get<std::string>().starts_with("127.0.0.2:"));

  // A caller who leaves makes room, for their address too.
  a1.send('0');
  server.wait_for("caller_end");
  Caller a4(port);
  EXPECT_EQ(a4.line().substr(0, 6), "hello ");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// A caller who hangs up frees their line for whoever dials next, however
// soon after: their process may not have ended yet when the next call comes.
// So too where a connection asks for its line itself, once it has said who
// it is.
TEST(Server, ALineAHangUpFreesIsTheNextCallersHoweverSoonTheyDial) {
  for (const bool on_request : {false, true}) {
    ServerSettings settings = loopback();
    settings.max_callers = 1;
    settings.max_per_address = 1;
    settings.admit_on_request = on_request;
    ServerProcess server(settings, [](Call& call) {
      if (const auto refusal = call.admit()) {
        const std::string line = *refusal + "\r\n";
        return ::write(call.socket(), line.data(), line.size()) < 0 ? 129 : 3;
      }
      return greet_and_end(call);
    });
    const int port = server.port();
    for (int call = 0; call < 20; ++call) {
      Caller c(port);
      EXPECT_EQ(c.line().substr(0, 6), "hello ") << "call " << call << " " << on_request;
    }
    for (int call = 0; call < 20; ++call)
      EXPECT_EQ(server.wait_for("caller_end")["reason"], "hangup");
    EXPECT_EQ(server.end(SIGTERM), 0);
    for (const std::string& line : server.read_to_end())
      EXPECT_EQ(line.find("\"refused\""), std::string::npos) << line;
  }
}

// A server out of descriptors still takes each connection it can accept,
// and one it cannot give a process is told so in a line, and logged, never
// hung up on without a word. Once a caller has left there is room again,
// and once all have left it serves as before.
TEST(Server, OutOfDescriptorsACallerIsToldInOneLineAndLogged) {
  ServerSettings settings = loopback();
  // Only the descriptors limit who is served.
  settings.max_callers = 100;
  settings.max_per_address = 100;
  ServerProcess server(settings, greet_and_end, [] { support::leave_descriptors(8); });
  const int port = server.port();
  ASSERT_GT(port, 0);
  const std::string refusal =
      "Blackmarrowdelve cannot take another call just now. Please call again in a moment.\r\n";
  std::vector<std::unique_ptr<Caller>> served;
  int refused = 0;
  for (int i = 0; i < 20 && refused < 3; ++i) {
    auto c = std::make_unique<Caller>(port, ("127.0.7." + std::to_string(i + 1)).c_str());
    ASSERT_GE(c->fd, 0);
    const std::string line = c->line();
    if (line.starts_with("hello ")) {
      served.push_back(std::move(c));
      continue;
    }
    EXPECT_EQ(line, refusal) << "caller " << i;
    EXPECT_TRUE(c->let_go());
    ++refused;
  }
  ASSERT_GT(served.size(), 0u);
  ASSERT_EQ(refused, 3) << "callers past the descriptors' limit were served";
  for (int i = 0; i < refused; ++i)
    EXPECT_EQ(server.wait_for("refused").value("reason", ""), "out_of_descriptors");
  // One caller leaves: the next is served.
  served.front()->send('0');
  server.wait_for("caller_end");
  served.erase(served.begin());
  {
    Caller again(port);
    EXPECT_EQ(again.line().substr(0, 6), "hello ");
  }
  server.wait_for("caller_end");
  // Every caller leaves: so is the next.
  for (auto& c : served)
    c->hang_up();
  for (std::size_t i = 0; i < served.size(); ++i)
    server.wait_for("caller_end");
  Caller again(port);
  EXPECT_EQ(again.line().substr(0, 6), "hello ");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// A server started with `count` spawners, whose callers say who forked them.
struct WithSpawners {
  explicit WithSpawners(int count)
      : server(settings(count), say_parent_and_greet),
        port(server.port()),
        spawners(spawners_of(server)) {}
  static ServerSettings settings(int count) {
    ServerSettings s = loopback();
    s.spawners = count;
    return s;
  }
  ServerProcess server;
  const int port;
  const std::vector<pid_t> spawners;
};

// Callers who dial at once: the first forked by the server itself, the
// others by its spawners, side by side, each served and logged as any
// caller is, however they end.
TEST(Server, CallersAtOnceAreForkedSideBySideAndLoggedAsAny) {
  WithSpawners with(2);
  ASSERT_EQ(with.spawners.size(), 2u);
  ServerProcess& server = with.server;
  const int port = with.port;
  const std::vector<pid_t>& spawners = with.spawners;
  struct Case {
    char key;
    int status;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {'0', 0, "return"}, {'1', 1, "exit"}, {'b', 130, "break"}, {'i', 124, "idle"}};
  auto callers = dial_at_once(server, port, static_cast<int>(cases.size()));
  const std::vector<pid_t> parents = {server.pid(), spawners[0], spawners[1], spawners[0]};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(parent_of(*callers[i]), parents[i]) << "caller " << i + 1;
    callers[i]->send(cases[i].key);
  }
  std::map<int, json> ends;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json end = server.wait_for("caller_end");
    ends[end["id"].get<int>()] = end;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& end = ends[static_cast<int>(i) + 1];
    EXPECT_EQ(end["status"], cases[i].status) << cases[i].reason;
    EXPECT_EQ(end["reason"], cases[i].reason);
  }
  EXPECT_EQ(zombies_of(server.pid()), 0);
  EXPECT_EQ(server.end(SIGTERM), 0);
  for (const pid_t spawner : spawners)
    EXPECT_TRUE(comes_to_an_end(spawner));
}

// Every session ends with a stop, those the spawners forked as those the
// server did.
TEST(Server, SigintAndSigtermEndEverySessionAndTheServerWithZero) {
  for (const int sig : {SIGINT, SIGTERM}) {
    WithSpawners with(2);
    ServerProcess& server = with.server;
    const int port = with.port;
    auto callers = in_their_sessions(server, port, 3);
    EXPECT_EQ(server.end(sig), 0) << sig;
    for (auto& c : callers)
      EXPECT_TRUE(c->let_go());
    for (std::size_t i = 0; i < callers.size(); ++i) {
      const json end = server.wait_for("caller_end");
      EXPECT_EQ(end["reason"], "server_stopped") << sig;
      EXPECT_EQ(end["status"], 143) << sig;
    }
    EXPECT_EQ(Caller(port).fd, -1) << "still listening after signal " << sig;
  }
}

TEST(Server, NoCallersProcessOutlivesAServerKilledOutright) {
  WithSpawners with(2);
  ServerProcess& server = with.server;
  const int port = with.port;
  const std::vector<pid_t>& spawners = with.spawners;
  auto callers = in_their_sessions(server, port, 3);
  EXPECT_EQ(server.end(SIGKILL), 128 + SIGKILL);
  for (auto& c : callers)
    EXPECT_TRUE(c->let_go());
  for (const pid_t spawner : spawners)
    EXPECT_TRUE(comes_to_an_end(spawner));
}

// A spawner that dies takes its callers' processes with it: they are let
// go and their ends logged, and the server serves on, forking its callers
// itself.
TEST(Server, ASpawnerThatDiesCostsItsCallersAndNotTheServer) {
  WithSpawners with(1);
  ASSERT_EQ(with.spawners.size(), 1u);
  ServerProcess& server = with.server;
  const int port = with.port;
  const std::vector<pid_t>& spawners = with.spawners;
  auto callers = dial_at_once(server, port, 3);
  for (std::size_t i = 0; i < callers.size(); ++i)
    EXPECT_EQ(parent_of(*callers[i]), i == 0 ? server.pid() : spawners[0]);
  ::kill(spawners[0], SIGKILL);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(callers[static_cast<std::size_t>(i)]->let_go());
    const json end = server.wait_for("caller_end");
    EXPECT_EQ(end["id"], i + 1);
    EXPECT_EQ(end["status"], 143);
  }
  callers[0]->send('0');
  EXPECT_EQ(server.wait_for("caller_end")["reason"], "return");
  for (auto& c : dial_at_once(server, port, 2)) {
    EXPECT_EQ(parent_of(*c), server.pid());
    c->send('0');
    EXPECT_EQ(server.wait_for("caller_end")["reason"], "return");
  }
  EXPECT_EQ(server.end(SIGTERM), 0);
}

// A caller whose process a spawner cannot fork is told so in a line, and
// logged, never hung up on without a word.
TEST(Server, OneASpawnerCannotForkIsToldInOneLineAndLogged) {
  WithSpawners with(1);
  ASSERT_EQ(with.spawners.size(), 1u);
  ServerProcess& server = with.server;
  const int port = with.port;
  const std::vector<pid_t>& spawners = with.spawners;
  // The spawner's account may have no more processes than it has: a limit
  // the spawner's own account may set, from a process of that account.
  const pid_t helper = ::fork();
  if (helper == 0) {
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
      _exit(2);
    const rlimit one{1, 1};
    _exit(::prlimit(spawners[0], RLIMIT_NPROC, &one, nullptr) == 0 ? 0 : 1);
  }
  int limited = -1;
  ASSERT_EQ(::waitpid(helper, &limited, 0), helper);
  ASSERT_EQ(limited, 0) << "the spawner's limit was not set";
  auto callers = dial_at_once(server, port, 2);
  EXPECT_EQ(parent_of(*callers[0]), server.pid());
  EXPECT_EQ(callers[1]->line(),
            "Blackmarrowdelve cannot take another call just now. Please call again in a "
            "moment.\r\n");
  EXPECT_TRUE(callers[1]->let_go());
  EXPECT_EQ(server.wait_for("refused")["reason"], "out_of_processes");
  callers[0]->send('0');
  EXPECT_EQ(server.wait_for("caller_end")["id"], 1);
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Server, AServerThatCannotStartSaysWhyAndEndsWithTwo) {
  // A port someone else listens on.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  struct Case {
    ServerSettings settings;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({loopback(), "cannot listen on 127.0.0.1:" + std::to_string(port)});
  cases.back().settings.address.port = static_cast<std::uint16_t>(port);
  cases.push_back({loopback(), "cannot listen on no-such-host.invalid:2323"});
  cases.back().settings.address = {"no-such-host.invalid", 2323};
  // A folder that is surely missing: one in a folder of the test's own.
  char scratch[] = "/tmp/bmd_server_start_XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  const std::string missing_log = std::string(scratch) + "/missing/bmdinfo.log";
  cases.push_back({loopback(), "cannot open the log " + missing_log});
  cases.back().settings.log = missing_log;
  for (const Case& c : cases) {
    ServerProcess server(c.settings);
    const std::string line = server.next_line();
    EXPECT_NE(line.find(c.message), std::string::npos) << line;
    EXPECT_EQ(server.end(), 2) << c.message;
  }
  ::rmdir(scratch);
  ::close(taken);
}

// Root without a user to run as is refused by the command line, before any
// server starts (tests/entry).
TEST(Server, StartedAsRootItRunsAsItsUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string expected =
      " uid " + std::to_string(nobody->pw_uid) + " gid " + std::to_string(nobody->pw_gid) + "\r\n";

  ServerSettings unknown = loopback();
  unknown.user = "no-such-user-here";
  ServerProcess unknown_server(unknown);
  EXPECT_NE(unknown_server.next_line().find("there is no user no-such-user-here"),
            std::string::npos);
  EXPECT_EQ(unknown_server.end(), 2);

  ServerProcess server(loopback());
  const int port = server.port();
  Caller caller(port);
  const std::string greeting = caller.line();
  EXPECT_TRUE(greeting.ends_with(expected)) << greeting;
  // The server itself gave up root before its first caller.
  std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
  std::string line;
  while (std::getline(status, line) && !line.starts_with("Uid:")) {
  }
  EXPECT_EQ(line.substr(0, 5 + std::to_string(nobody->pw_uid).size() + 1),
            "Uid:\t" + std::to_string(nobody->pw_uid) + "\t");
  caller.send('0');
  server.wait_for("caller_end");
  EXPECT_EQ(server.end(SIGTERM), 0);
}

TEST(Server, TheLogGoesToTheFileNamedAndIsAppendedTo) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("bmd_server_log_" + std::to_string(::getpid()) + ".jsonl");
  std::ofstream(path) << "{\"event\":\"earlier\"}\n";
  ServerSettings settings = loopback();
  settings.log = path.string();
  {
    ServerProcess server(settings);
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("\"listen\"") != std::string::npos)
        break;
      ::usleep(20'000);
    }
    EXPECT_EQ(server.end(SIGTERM), 0);
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"event\":\"earlier\"}");
  EXPECT_EQ(json::parse(lines[1])["event"], "listen");
}

// A port nobody listens on just now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

struct TwoCalls {
  int status = -1;
  std::vector<std::string> said;  // on standard error
  int greeted = 0;
};

// A server on a port of its own (its log may hold no listen line to read it
// from), two callers at once who are greeted and leave, then SIGTERM.
TwoCalls two_calls(ServerSettings settings) {
  TwoCalls run;
  for (int attempt = 0; attempt < 5; ++attempt) {
    settings.address.port = static_cast<std::uint16_t>(free_port());
    ServerProcess server(settings);
    // Listening once the first caller gets through; another port if someone
    // took this one meanwhile.
    std::unique_ptr<Caller> first;
    for (int i = 0; i < wait_ms / 20 && server.end(0, std::chrono::milliseconds(0)) < 0; ++i) {
      first = std::make_unique<Caller>(settings.address.port);
      if (first->fd >= 0)
        break;
      ::usleep(20'000);
    }
    if (first == nullptr || first->fd < 0)
      continue;
    Caller second(settings.address.port);
    for (Caller* c : {first.get(), &second}) {
      if (c->line().starts_with("hello "))
        ++run.greeted;
      c->send('0');
      EXPECT_TRUE(c->let_go());
    }
    run.status = server.end(SIGTERM);
    run.said = server.read_to_end();
    return run;
  }
  ADD_FAILURE() << "no port to listen on";
  return run;
}

TEST(Server, ALogThatCannotBeWrittenCostsItsLinesNotTheCallersAndEndsWithOne) {
  // The same calls with a log that takes every line, to count them.
  const auto path = std::filesystem::temp_directory_path() /
                    ("bmd_server_full_" + std::to_string(::getpid()) + ".jsonl");
  ServerSettings good = loopback();
  good.log = path.string();
  const TwoCalls logged = two_calls(good);
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  std::filesystem::remove(path);
  EXPECT_EQ(logged.greeted, 2);
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.said, std::vector<std::string>{});
  ASSERT_GE(lines, 5) << "the listen line, and each caller's start and end";

  // /dev/full fails every write as a full disk does.
  ServerSettings full = loopback();
  full.log = "/dev/full";
  const TwoCalls lost = two_calls(full);
  EXPECT_EQ(lost.greeted, 2);
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.said,
            (std::vector<std::string>{
                "bmdinfo: cannot write the log /dev/full: No space left on device; its "
                "lines are being lost",
                "bmdinfo: " + std::to_string(lines) + " lines of the log /dev/full were lost"}));
}

// SIGHUP opens the log by its name again: after a rotation has moved the
// file away, the lines go to a new one, and the server serves on.
TEST(Server, SighupOpensTheLogAgain) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("bmd_server_hup_" + std::to_string(::getpid()) + ".jsonl");
  const auto rotated = std::filesystem::path(path.string() + ".1");
  std::filesystem::remove(path);
  std::filesystem::remove(rotated);
  ServerSettings settings = loopback();
  settings.log = path.string();
  ServerProcess server(settings);
  const std::string listen = support::wait_for_text(path, "\n");
  const std::string address = json::parse(listen.substr(0, listen.find('\n')))["address"];
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  std::filesystem::rename(path, rotated);
  ::kill(server.pid(), SIGHUP);
  Caller caller(port);
  EXPECT_EQ(caller.line().substr(0, 8), "hello 1 ");
  caller.send('0');
  const std::string fresh = support::wait_for_text(path, "\"caller_end\"");
  EXPECT_TRUE(fresh.starts_with("{\"event\":\"caller\"")) << fresh;
  EXPECT_NE(fresh.find("\"caller_end\""), std::string::npos) << fresh;
  EXPECT_EQ(support::file_text(rotated).find("caller"), std::string::npos);
  EXPECT_EQ(server.end(SIGTERM), 0);
  std::filesystem::remove(path);
  std::filesystem::remove(rotated);
}

}  // namespace
