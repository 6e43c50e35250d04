#include "host/caller/server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace host::caller {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// After SIGINT or SIGTERM the sessions get this long to end of themselves
// before they are killed.
constexpr auto stop_grace = std::chrono::seconds(5);
// A caller's process tells the server no more than this in one line.
constexpr std::size_t max_report_bytes = 4096;

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t child_ended = 0;

void on_stop(int) {
  stop_requested = 1;
}
void on_child(int) {
  child_ended = 1;
}

// Writes all of `bytes`, again after a signal; how many it wrote, with
// errno saying why when that is fewer.
std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The log: one JSON object a line, each written in one go so that lines
// from the server never interleave. A line it cannot write is counted as
// lost, and said once on standard error (unless that is the log), while the
// server goes on serving: a full disk must not cut its callers off.
class Log {
 public:
  Log(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void write(json line) {
    line["time"] = utc_now();
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // After a line cut short the next begins on a line of its own, so that
    // only the one is spoilt.
    if (cut_short_)
      text.insert(0, 1, '\n');
    const std::size_t written = write_all(fd_, text);
    if (written == text.size()) {
      cut_short_ = false;
      return;
    }
    const int error = errno;
    cut_short_ = cut_short_ ? written != 1 : written > 0;
    if (lost_++ == 0 && fd_ != STDERR_FILENO)
      std::fprintf(stderr, "bmdinfo: cannot write the log %s: %s; its lines are being lost\n",
                   name_.c_str(), std::strerror(error));
  }
  int fd() const { return fd_; }
  // The lines that could not be written whole.
  long lost() const { return lost_; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
  long lost_ = 0;
  bool cut_short_ = false;
};

// An address as the log writes it: 127.0.0.1:54012, [::1]:54012; an IPv4
// caller on an IPv6 socket as plain IPv4.
struct Peer {
  std::string host;
  std::string text;
};
Peer peer_of(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  bool v6 = false;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(a.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], host, sizeof host);
    } else {
      inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
      v6 = true;
    }
  }
  const std::string h = host;
  return {h, (v6 ? "[" + h + "]" : h) + ":" + std::to_string(port)};
}

struct Child {
  pid_t pid = 0;
  int id = 0;
  Peer peer;
  // A caller, counted under the limits of callers and logged; else a
  // connection that has not (yet) asked to be one.
  bool admitted = false;
  int report_fd = -1;
  std::string report;
  Clock::time_point started;
  bool logged_start = false;
  std::string reason;
};

const char* reason_of_status(int status) {
  switch (status) {
    case 0:
      return "return";
    case 124:
      return "idle";
    case 129:
      return "hangup";
    case 130:
      return "break";
    case 143:
      return "server_stopped";
    default:
      return "exit";
  }
}

class Server {
 public:
  Server(const ServerSettings& settings, const CallerFunction& serve_caller, int listen_fd,
         Log& log)
      : settings_(settings), serve_caller_(serve_caller), listen_fd_(listen_fd), log_(log) {}

  void run(const sigset_t& unblocked);

 private:
  void accept_callers();
  // Why a caller from `host` cannot be admitted now (nullptr: they can),
  // and the message that tells them.
  const char* over_limit(const std::string& host, std::string& message) const;
  void refuse(int fd, const Peer& peer, const char* reason, const std::string& message);
  void spawn(int fd, const Peer& peer, bool admitted);
  void admit(Child& child);
  void count(const Child& child, int change);
  void read_report(Child& child);
  void take_report_line(Child& child, std::string_view line);
  void log_start(Child& child, const json& details);
  void reap();
  void stop();

  const ServerSettings& settings_;
  const CallerFunction& serve_caller_;
  int listen_fd_;
  Log& log_;
  std::vector<Child> children_;
  // Callers, and connections that are no caller, in all and by address.
  int callers_ = 0;
  int others_ = 0;
  std::map<std::string, int> per_address_;
  std::map<std::string, int> others_per_address_;
  int next_id_ = 1;
  bool stopping_ = false;
  Clock::time_point stop_deadline_{};
  bool killed_ = false;
  Clock::time_point accept_paused_until_{};
};

void Server::run(const sigset_t& unblocked) {
  for (;;) {
    if (child_ended) {
      child_ended = 0;
      reap();
    }
    if (stop_requested && !stopping_)
      stop();
    if (stopping_ && children_.empty())
      return;
    if (stopping_ && !killed_ && Clock::now() >= stop_deadline_) {
      for (const Child& c : children_)
        kill(c.pid, SIGKILL);
      killed_ = true;
    }

    std::vector<pollfd> fds;
    const bool accepting = !stopping_ && Clock::now() >= accept_paused_until_;
    if (accepting)
      fds.push_back({listen_fd_, POLLIN, 0});
    for (const Child& c : children_) {
      if (c.report_fd >= 0)
        fds.push_back({c.report_fd, POLLIN, 0});
    }
    timespec timeout{0, 100'000'000};
    const bool timed = stopping_ || !accepting;
    const int ready = ppoll(fds.data(), fds.size(), timed ? &timeout : nullptr, &unblocked);
    if (ready <= 0)
      continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0)
        continue;
      if (p.fd == listen_fd_) {
        accept_callers();
        continue;
      }
      for (Child& c : children_) {
        if (c.report_fd == p.fd)
          read_report(c);
      }
    }
  }
}

void Server::accept_callers() {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd =
        accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: wait a moment rather than spin on the
      // connection still waiting.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    const Peer peer = peer_of(address);
    std::string message;
    if (!settings_.admit_on_request) {
      if (const char* reason = over_limit(peer.host, message))
        refuse(fd, peer, reason, message);
      else
        spawn(fd, peer, true);
      continue;
    }
    // A connection that may become a caller later is held to the limits of
    // the connections that are none.
    const auto it = others_per_address_.find(peer.host);
    const int from_address = it == others_per_address_.end() ? 0 : it->second;
    message = "Too many connections to Blackmarrowdelve at once. Please try again in a moment.";
    if (others_ >= settings_.max_other)
      refuse(fd, peer, "max_callers", message);
    else if (from_address >= settings_.max_other_per_address)
      refuse(fd, peer, "max_per_address", message);
    else
      spawn(fd, peer, false);
  }
}

const char* Server::over_limit(const std::string& host, std::string& message) const {
  if (callers_ >= settings_.max_callers) {
    message = "Blackmarrowdelve is full: all " + std::to_string(settings_.max_callers) +
              " lines are busy. Please call again later.";
    return "max_callers";
  }
  const auto it = per_address_.find(host);
  if (it != per_address_.end() && it->second >= settings_.max_per_address) {
    message = "Too many calls from your address at once (" +
              std::to_string(settings_.max_per_address) + "). Please hang up one of them first.";
    return "max_per_address";
  }
  return nullptr;
}

void Server::refuse(int fd, const Peer& peer, const char* reason, const std::string& message) {
  const std::string bytes = settings_.refusal ? settings_.refusal(message) : message + "\r\n";
  // Sent once, never waited on: a caller who does not read loses it.
  [[maybe_unused]] const ssize_t n =
      ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  log_.write({{"event", "refused"}, {"address", peer.text}, {"reason", reason}});
}

void Server::count(const Child& child, int change) {
  const auto add = [&](std::map<std::string, int>& by_address) {
    if ((by_address[child.peer.host] += change) <= 0)
      by_address.erase(child.peer.host);
  };
  if (child.admitted) {
    callers_ += change;
    add(per_address_);
  } else {
    others_ += change;
    add(others_per_address_);
  }
}

void Server::admit(Child& child) {
  std::string message;
  const bool asked_before = child.admitted;
  if (!child.admitted) {
    if (const char* reason = over_limit(child.peer.host, message)) {
      log_.write({{"event", "refused"}, {"address", child.peer.text}, {"reason", reason}});
    } else {
      count(child, -1);
      child.admitted = true;
      // Callers are numbered as they come, whatever came before them, and
      // their time counts from now.
      child.id = next_id_++;
      child.started = Clock::now();
      count(child, +1);
    }
  }
  // One line back: + and the caller's number, admitted; else - and the
  // refusal's message.
  const std::string answer =
      (child.admitted ? "+" + std::to_string(child.id) : "-" + message) + "\n";
  const ssize_t n =
      ::send(child.report_fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // A caller who never heard the answer takes it for a refusal: it is none
  // of the server's callers either, and its end is not logged as one's.
  if (n != static_cast<ssize_t>(answer.size()) && child.admitted && !asked_before) {
    count(child, -1);
    child.admitted = false;
    count(child, +1);
  }
}

void Server::spawn(int fd, const Peer& peer, bool admitted) {
  // Both ways: the call reports to the server, which answers whether it is admitted.
  int report[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
    ::close(fd);
    return;
  }
  // A connection that is no caller yet gets its number when it becomes one.
  const int id = admitted ? next_id_++ : 0;
  std::fflush(nullptr);
  const pid_t server_pid = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The caller's process: nothing of the server's but its own call.
    ::close(listen_fd_);
    ::close(report[0]);
    for (const Child& c : children_) {
      if (c.report_fd >= 0)
        ::close(c.report_fd);
    }
    if (log_.fd() != STDERR_FILENO)
      ::close(log_.fd());
    for (const int sig : {SIGINT, SIGTERM, SIGCHLD})
      std::signal(sig, SIG_DFL);
    // A closed pipe or socket is an error to see, never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A server that dies outright takes its sessions with it: no caller's
    // process is left behind without the server that counts it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != server_pid)
      _exit(143);
    Call call(fd, id, peer.text, report[1], admitted);
    // Whatever happens, this process never goes back to the server's loop.
    int status = 2;
    try {
      status = serve_caller_(call);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bmdinfo: caller %d: %s\n", id, e.what());
    } catch (...) {
      std::fprintf(stderr, "bmdinfo: caller %d: an unknown error\n", id);
    }
    std::fflush(nullptr);
    _exit(status);
  }
  ::close(fd);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return;
  }
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  Child child;
  child.pid = pid;
  child.id = id;
  child.peer = peer;
  child.admitted = admitted;
  child.report_fd = report[0];
  child.started = Clock::now();
  count(child, +1);
  children_.push_back(std::move(child));
}

void Server::read_report(Child& child) {
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(child.report_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (n <= 0) {
      ::close(child.report_fd);
      child.report_fd = -1;
      return;
    }
    child.report.append(buffer, static_cast<std::size_t>(n));
    for (auto end = child.report.find('\n'); end != std::string::npos;
         end = child.report.find('\n')) {
      take_report_line(child, std::string_view(child.report).substr(0, end));
      child.report.erase(0, end + 1);
    }
    if (child.report.size() > max_report_bytes)
      child.report.clear();
  }
}

void Server::take_report_line(Child& child, std::string_view line) {
  const json report = json::parse(line, nullptr, false);
  if (!report.is_object())
    return;
  if (report.contains("admit")) {
    admit(child);
  } else if (!child.admitted) {
    // What a connection says before it is a caller is not logged.
  } else if (report.contains("reason") && report["reason"].is_string()) {
    child.reason = report["reason"].get<std::string>();
  } else if (!child.logged_start) {
    log_start(child, report);
  }
}

void Server::log_start(Child& child, const json& details) {
  // Only what a session reports, in the form it reports it: the terminal's
  // name came from the caller.
  const auto field = [&](const char* name) {
    return details.contains(name) ? details[name] : json();
  };
  json terminal = field("terminal");
  if (!terminal.is_string())
    terminal = nullptr;
  else if (terminal.get<std::string>().size() > 64)
    terminal = terminal.get<std::string>().substr(0, 64);
  json encoding = field("encoding");
  if (encoding != "cp437" && encoding != "utf8")
    encoding = nullptr;
  json size = field("size");
  if (!(size.is_array() && size.size() == 2 && size[0].is_number_integer() &&
        size[1].is_number_integer()))
    size = nullptr;
  log_.write({{"event", "caller"},
              {"id", child.id},
              {"address", child.peer.text},
              {"terminal", terminal},
              {"encoding", encoding},
              {"size", size}});
  child.logged_start = true;
}

void Server::reap() {
  for (;;) {
    int wait_status = 0;
    const pid_t pid = waitpid(-1, &wait_status, WNOHANG);
    if (pid <= 0)
      return;
    const auto it = std::find_if(children_.begin(), children_.end(),
                                 [pid](const Child& c) { return c.pid == pid; });
    if (it == children_.end())
      continue;
    Child& child = *it;
    // What it said last, written before it ended, is in the socket still.
    if (child.report_fd >= 0) {
      read_report(child);
      if (child.report_fd >= 0)
        ::close(child.report_fd);
    }
    count(child, -1);
    if (!child.admitted) {
      children_.erase(it);
      continue;
    }
    const int status = WIFEXITED(wait_status)     ? WEXITSTATUS(wait_status)
                       : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                                  : 1;
    std::string reason = child.reason;
    if (reason.empty())
      reason = stopping_ && status != 0 ? "server_stopped" : reason_of_status(status);
    if (!child.logged_start)
      log_start(child, json::object());
    const std::chrono::duration<double> lasted = Clock::now() - child.started;
    log_.write({{"event", "caller_end"},
                {"id", child.id},
                {"status", status},
                {"reason", reason},
                {"seconds", std::round(lasted.count() * 10.0) / 10.0}});
    children_.erase(it);
  }
}

void Server::stop() {
  stopping_ = true;
  stop_deadline_ = Clock::now() + stop_grace;
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (const Child& c : children_)
    kill(c.pid, SIGTERM);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "bmdinfo: %s\n", message.c_str());
  return 2;
}

// Binds and listens; the descriptor, or -1 with `error` set.
int listen_on(const ListenAddress& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const std::string host = address.host.empty() ? "0.0.0.0" : address.host;
  if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    error = gai_strerror(e);
    return -1;
  }
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      const int e = errno;
      error = std::strerror(e);
      // A port below 1024 is root's to bind.
      if (e == EACCES)
        error += " (give a port of 1024 or more, or start as root with --user NAME)";
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Becomes `name` and its groups for good; false with `error` set.
bool become_user(const std::string& name, std::string& error) {
  errno = 0;
  const passwd* pw = getpwnam(name.c_str());
  if (pw == nullptr) {
    error = "there is no user " + name;
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  if (geteuid() != 0) {
    if (uid == geteuid())
      return true;
    error = "--user " + name + " needs the server to be started as root";
    return false;
  }
  if (initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    error = "cannot become user " + name + ": " + std::strerror(errno);
    return false;
  }
  if (uid != 0 && setuid(0) == 0) {
    error = "cannot give up root for user " + name;
    return false;
  }
  return true;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  ListenAddress address;
  std::string_view port = text;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos || close == 1)
      return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (address.host.empty() || address.host.find(':') != std::string::npos)
      return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
    return std::nullopt;
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

std::optional<std::string> Call::admit() {
  if (admitted_)
    return std::nullopt;
  const std::string refused = "Blackmarrowdelve is not answering. Please call again later.";
  write_all(report_fd_, "{\"admit\":true}\n");
  // The server's answer, one line, within a moment.
  std::string answer;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (answer.find('\n') == std::string::npos && answer.size() < max_report_bytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
      return refused;
    pollfd p{report_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return refused;
    char buffer[256];
    const ssize_t n = ::read(report_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return refused;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = answer.find('\n');
  if (end == std::string::npos || end == 0)
    return refused;
  if (answer[0] == '-')
    return answer.substr(1, end - 1);
  int id = 0;
  const auto [at, error] = std::from_chars(answer.data() + 1, answer.data() + end, id);
  if (answer[0] != '+' || error != std::errc() || at != answer.data() + end)
    return refused;
  id_ = id;
  admitted_ = true;
  return std::nullopt;
}

void Call::started(std::string_view terminal, std::string_view encoding, int columns, int rows) {
  json report = {{"terminal", terminal}, {"encoding", encoding}, {"size", {columns, rows}}};
  write_all(report_fd_, report.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

void Call::ending(std::string_view reason) {
  json report = {{"reason", reason}};
  write_all(report_fd_, report.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

int run_server(const ServerSettings& settings, const CallerFunction& serve_caller) {
  int log_fd = STDERR_FILENO;
  if (settings.log != "-") {
    log_fd = ::open(settings.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log_fd < 0)
      return fail("cannot open the log " + settings.log + ": " + std::strerror(errno));
  }
  const auto close_log = [&] {
    if (log_fd != STDERR_FILENO)
      ::close(log_fd);
  };

  std::string error;
  const int listen_fd = listen_on(settings.address, error);
  const std::string wanted = (settings.address.host.empty() ? "" : settings.address.host + ":") +
                             std::to_string(settings.address.port);
  if (listen_fd < 0) {
    close_log();
    return fail("cannot listen on " + wanted + ": " + error);
  }
  if (settings.user && !become_user(*settings.user, error)) {
    ::close(listen_fd);
    close_log();
    return fail(error);
  }

  // The signals wait blocked, and come only inside the wait for work.
  sigset_t handled, old_mask;
  sigemptyset(&handled);
  for (const int sig : {SIGINT, SIGTERM, SIGCHLD})
    sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &old_mask);
  struct sigaction old_actions[4]{};
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_stop;
  sigaction(SIGINT, &action, &old_actions[0]);
  sigaction(SIGTERM, &action, &old_actions[1]);
  action.sa_handler = on_child;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, &old_actions[2]);
  action.sa_handler = SIG_IGN;
  action.sa_flags = 0;
  sigaction(SIGPIPE, &action, &old_actions[3]);
  stop_requested = 0;
  child_ended = 0;
  sigset_t unblocked = old_mask;
  for (const int sig : {SIGINT, SIGTERM, SIGCHLD})
    sigdelset(&unblocked, sig);

  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &length);
  Log log(log_fd, settings.log == "-" ? "on standard error" : settings.log);
  log.write({{"event", "listen"}, {"address", peer_of(bound).text}});

  Server server(settings, serve_caller, listen_fd, log);
  server.run(unblocked);

  sigaction(SIGINT, &old_actions[0], nullptr);
  sigaction(SIGTERM, &old_actions[1], nullptr);
  sigaction(SIGCHLD, &old_actions[2], nullptr);
  sigaction(SIGPIPE, &old_actions[3], nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close_log();
  if (log.lost() == 0)
    return 0;
  std::fprintf(stderr, "bmdinfo: %ld %s of the log %s %s lost\n", log.lost(),
               log.lost() == 1 ? "line" : "lines", log.name().c_str(),
               log.lost() == 1 ? "was" : "were");
  return 1;
}

}  // namespace host::caller
