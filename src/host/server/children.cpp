#include "host/server/children.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/exit_status.hpp"

namespace host::server {

namespace {

using json = Log::json;

// After SIGINT or SIGTERM the sessions get this long to end of themselves
// before they are killed.
constexpr auto stop_grace = std::chrono::seconds(5);

// Why a caller's session ended, where its process did not say.
const char* reason_of_status(int status) {
  switch (status) {
    case exit_status::success:
      return "return";
    case exit_status::timed_out:
      return "idle";
    case exit_status::hung_up:
      return "hangup";
    case exit_status::interrupted:
      return "break";
    case exit_status::terminated:
      return "server_stopped";
    default:
      return "exit";
  }
}

// A process's exit status as a shell reports it. Without WUNTRACED a wait
// hears only of processes that have ended: by exit, or by a signal.
int status_of(int wait_status) {
  return WIFSIGNALED(wait_status) ? exit_status::of_signal(WTERMSIG(wait_status))
                                  : WEXITSTATUS(wait_status);
}

json or_null(const auto& field) {
  return field ? json(*field) : json();
}

// Closes every descriptor but the standard three and `a` and `b`.
void close_all_but(int a, int b) {
  const int low = std::min(a, b);
  const int high = std::max(a, b);
  const auto close_from_to = [](int first, int last) {
    if (first > last)
      return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
      return;
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd <= std::min<long>(last, open_max); ++fd)
      ::close(static_cast<int>(fd));
  };
  close_from_to(3, low - 1);
  close_from_to(low + 1, high - 1);
  close_from_to(high + 1, std::numeric_limits<int>::max());
}

}  // namespace

void AddressCount::add(const std::string& host, int change) {
  all_ += change;
  if ((by_address_[host] += change) <= 0)
    by_address_.erase(host);
}

int AddressCount::from(const std::string& host) const {
  const auto it = by_address_.find(host);
  return it == by_address_.end() ? 0 : it->second;
}

Children::Children(const ServerSettings& settings, const CallerFunction& serve_caller,
                   const Listener& listener, Log& log, bool hangup_ignored)
    : settings_(settings),
      serve_caller_(serve_caller),
      listener_(listener),
      log_(log),
      no_room_refusal_(settings.refusal ? settings.refusal(no_room_message())
                                        : no_room_message() + "\r\n"),
      hangup_ignored_(hangup_ignored) {}

void Children::start_spawners(int count) {
  for (int i = 0; i < count; ++i) {
    auto spawner =
        Spawner::start([this] { close_servers_descriptors(); },
                       [this](int fd, int report_fd, const SpawnOrder& order, pid_t parent) {
                         run_child(fd, order.id, order.address, report_fd, order.admitted, parent,
                                   serve_caller_, Inherited::nothing);
                       },
                       no_room_refusal_);
    if (!spawner)
      break;
    spawners_.push_back(std::move(*spawner));
  }
}

const std::string& Children::no_room_message() {
  static const std::string message =
      "Blackmarrowdelve cannot take another call just now. Please call again in a moment.";
  return message;
}

void Children::take(const Connection& connection) {
  const Peer& peer = connection.peer;
  if (connection.starved) {
    refuse_for_want(connection.fd, peer, "out_of_descriptors");
    return;
  }
  if (!settings_.admit_on_request) {
    hold(peer.host, connection.fd,
         [this, connection](const char* reason, const std::string& refusal) {
           if (reason)
             refuse(connection.fd, connection.peer, reason, refusal);
           else
             spawn(connection.fd, connection.peer, true, serve_caller_, false);
         });
    return;
  }
  // A connection that has hung up is no longer counted once its process
  // has ended, whether or not its SIGCHLD has been seen yet.
  reap();
  // A connection that may become a caller later is held to the limits of
  // the connections that are none.
  if (!refuse_over(settings_.others, others_, connection.fd, peer))
    spawn(connection.fd, peer, false, serve_caller_, false);
}

bool Children::refuse_over(const OtherLimits& limits, const AddressCount& others, int fd,
                           const Peer& peer) {
  const std::string* reason = others.all() >= limits.most ? &limits.refused
                              : others.from(peer.host) >= limits.most_per_address
                                  ? &limits.refused_per_address
                                  : nullptr;
  if (reason)
    refuse(fd, peer, reason->c_str(),
           "Too many connections to Blackmarrowdelve at once. Please try again in a moment.");
  return reason != nullptr;
}

void Children::take_caller(int fd, const Peer& peer, const CallerFunction& serve) {
  spawn(fd, peer, true, serve, true);
}

void Children::ask_for_line(const std::string& host, LineAnswer answer) {
  hold(host, -1, std::move(answer));
}

void Children::hold(const std::string& host, int fd, LineAnswer answer) {
  // A caller who has hung up is no longer counted once their process has
  // ended, whether or not its SIGCHLD has been seen yet.
  reap();
  std::string message;
  const char* reason = over_limit(host, message);
  if (!reason || held_.size() >= static_cast<std::size_t>(settings_.max_callers)) {
    answer(reason, message);
    return;
  }
  held_.push_back({host, fd, Clock::now() + line_wait, std::move(answer)});
  if (changed_)
    changed_();
}

void Children::take_held() {
  std::string message;
  for (auto it = held_.begin(); it != held_.end();) {
    if (over_limit(it->host, message)) {
      ++it;
      continue;
    }
    // Out of the held before the fork: the child closes those.
    const LineAnswer answer = std::move(it->answer);
    it = held_.erase(it);
    answer(nullptr, {});
  }
}

std::optional<std::chrono::steady_clock::time_point> Children::next_refusal() const {
  if (held_.empty())
    return std::nullopt;
  return held_.front().until;
}

void Children::refuse_late() {
  std::string message;
  while (!held_.empty() && Clock::now() >= held_.front().until) {
    const Held h = std::move(held_.front());
    held_.pop_front();
    const char* reason = over_limit(h.host, message);
    h.answer(reason, message);
  }
}

const char* Children::over_limit(const std::string& host, std::string& message) const {
  if (callers_.all() >= settings_.max_callers) {
    message = "Blackmarrowdelve is full: all " + std::to_string(settings_.max_callers) +
              " lines are busy. Please call again later.";
    return "max_callers";
  }
  if (callers_.from(host) >= settings_.max_per_address) {
    message = "Too many calls from your address at once (" +
              std::to_string(settings_.max_per_address) + "). Please hang up one of them first.";
    return "max_per_address";
  }
  return nullptr;
}

void Children::refuse(int fd, const Peer& peer, const char* reason, const std::string& message) {
  send_refusal(fd, peer, reason, settings_.refusal ? settings_.refusal(message) : message + "\r\n");
}

void Children::refuse_for_want(int fd, const Peer& peer, const char* reason) {
  send_refusal(fd, peer, reason, no_room_refusal_);
}

void Children::send_refusal(int fd, const Peer& peer, const char* reason,
                            const std::string& bytes) {
  send_once_and_close(fd, bytes);
  log_refused(peer, reason);
}

void Children::log_refused(const Peer& peer, const char* reason) {
  log_.write({{"event", "refused"}, {"address", peer.text}, {"reason", reason}});
}

void Children::count(const Child& child, int change) {
  (child.admitted ? callers_ : others_).add(child.peer.host, change);
}

void Children::spawn(int fd, const Peer& peer, bool admitted, const CallerFunction& serve,
                     bool bare) {
  // Both ways: the call reports to the server, which answers whether it is admitted.
  const auto channel = open_report_channel();
  if (!channel) {
    refuse_for_want(fd, peer, "out_of_descriptors");
    return;
  }
  const auto [server_end, call_end] = *channel;
  // A connection that is no caller yet gets its number when it becomes one.
  const int id = admitted ? next_id_++ : 0;
  // The first of a turn is the server's to fork, at once, with nothing in
  // between; those that come with it go to the spawners, to be forked side
  // by side with it. A spawner's process has only what it had as the server
  // started: it can run the server's own `serve_caller`, not a front end's.
  if (!bare && forked_this_turn_ && hand_to_spawner(fd, call_end, server_end, id, peer, admitted))
    return;
  forked_this_turn_ = forked_this_turn_ || !bare;
  std::fflush(nullptr);
  const pid_t server_pid = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(server_end);
    run_child(fd, id, peer.text, call_end, admitted, server_pid, serve,
              bare ? Inherited::everything : Inherited::servers);
  }
  ::close(call_end);
  if (pid < 0) {
    ::close(server_end);
    // The number goes to the next caller who gets a process.
    if (admitted)
      --next_id_;
    refuse_for_want(fd, peer, "out_of_processes");
    return;
  }
  ::close(fd);
  add_child(pid, -1, id, peer, admitted, server_end);
}

void Children::add_child(pid_t pid, int spawner, int id, const Peer& peer, bool admitted,
                         int server_end) {
  Child child;
  child.pid = pid;
  child.ticket = next_ticket_++;
  child.spawner = spawner;
  child.id = id;
  child.peer = peer;
  child.admitted = admitted;
  child.reports = ReportReader(server_end);
  child.started = Clock::now();
  count(child, +1);
  children_.push_back(std::move(child));
  if (changed_)
    changed_();
}

bool Children::hand_to_spawner(int fd, int call_end, int server_end, int id, const Peer& peer,
                               bool admitted) {
  const SpawnOrder order{next_ticket_, id, admitted, peer.text};
  // Each in turn, so that callers at once are forked side by side.
  for (std::size_t tried = 0; tried < spawners_.size(); ++tried) {
    const std::size_t index = next_spawner_++ % spawners_.size();
    if (!spawners_[index].order(fd, call_end, order))
      continue;
    ::close(call_end);
    ::close(fd);
    add_child(0, static_cast<int>(index), id, peer, admitted, server_end);
    return true;
  }
  return false;
}

void Children::close_servers_descriptors() const {
  listener_.close_in_child();
  for (const Child& c : children_) {
    if (c.reports.fd() >= 0)
      ::close(c.reports.fd());
  }
  for (const Held& h : held_) {
    if (h.fd >= 0)
      ::close(h.fd);
  }
  for (const Spawner& s : spawners_) {
    if (s.fd() >= 0)
      ::close(s.fd());
  }
  if (log_.fd() != STDERR_FILENO)
    ::close(log_.fd());
}

void Children::run_child(int fd, int id, const std::string& address, int report_fd, bool admitted,
                         pid_t parent, const CallerFunction& serve, Inherited inherited) {
  // The caller's process: nothing of the server's but its own call.
  if (inherited == Inherited::everything)
    close_all_but(fd, report_fd);
  else if (inherited == Inherited::servers)
    close_servers_descriptors();
  for (const int sig : {SIGINT, SIGTERM, SIGCHLD})
    std::signal(sig, SIG_DFL);
  // SIGHUP, the server's to reopen its log with, as the server was handed it.
  std::signal(SIGHUP, hangup_ignored_ ? SIG_IGN : SIG_DFL);
  // A closed pipe or socket is an error to see, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A server that dies outright takes its sessions with it: no caller's
  // process is left behind without the server (or its spawner, which goes
  // with the server) that counts it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent)
    _exit(exit_status::terminated);
  Call call(fd, id, address, report_fd, admitted);
  // Whatever happens, this process never goes back to the server's loop.
  int status = exit_status::refused;
  try {
    status = serve(call);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmdinfo: caller %d: %s\n", id, e.what());
  } catch (...) {
    std::fprintf(stderr, "bmdinfo: caller %d: an unknown error\n", id);
  }
  std::fflush(nullptr);
  _exit(status);
}

void Children::watch(std::vector<pollfd>& fds) const {
  for (const Child& c : children_) {
    if (c.reports.fd() >= 0)
      fds.push_back({c.reports.fd(), POLLIN, 0});
  }
  for (const Spawner& s : spawners_) {
    if (s.fd() >= 0)
      fds.push_back({s.fd(), POLLIN, 0});
  }
}

std::vector<std::pair<pid_t, int>> Children::channels() const {
  std::vector<std::pair<pid_t, int>> open;
  for (const Child& c : children_) {
    if (c.reports.fd() >= 0)
      open.emplace_back(c.pid, c.reports.fd());
  }
  return open;
}

void Children::read_reports(int fd) {
  for (std::size_t i = 0; i < spawners_.size(); ++i) {
    if (spawners_[i].fd() == fd) {
      if (!read_spawner(i))
        lose_spawner(i);
      if (!stopping_)
        take_held();
      return;
    }
  }
  const auto it = std::find_if(children_.begin(), children_.end(),
                               [fd](const Child& c) { return c.reports.fd() == fd; });
  if (it == children_.end())
    return;
  // Read first, then taken one by one, each child looked up again: taking
  // an admit may reap, and end, any of them.
  const std::uint64_t ticket = it->ticket;
  std::vector<Report> reports;
  it->reports.read([&](const Report& report) { reports.push_back(report); });
  for (const Report& report : reports) {
    const auto child = find(ticket);
    if (child == children_.end())
      break;
    take_report(*child, report);
  }
}

std::vector<Children::Child>::iterator Children::find(std::uint64_t ticket) {
  return std::find_if(children_.begin(), children_.end(),
                      [ticket](const Child& c) { return c.ticket == ticket; });
}

void Children::take_report(Child& child, const Report& report) {
  if (std::holds_alternative<AdmitRequest>(report)) {
    admit(child);
  } else if (const auto* end = std::get_if<EndReason>(&report)) {
    // Before it is a caller, a connection says only why it was refused.
    child.reason = end->reason;
  } else if (!child.admitted) {
    // What else a connection says before it is a caller is not logged.
  } else if (!child.logged_start) {
    log_start(child, std::get<SessionStart>(report));
  }
}

void Children::admit(Child& child) {
  if (child.admitted) {
    // Asked again: the same answer.
    child.reports.answer(child.id, {});
    return;
  }
  // A line asked for as a caller dialing asks for one, held a moment over
  // the limits; the connection may have ended by the answer.
  const std::uint64_t ticket = child.ticket;
  hold(child.peer.host, -1, [this, ticket](const char* reason, const std::string& message) {
    const auto it = find(ticket);
    if (it == children_.end())
      return;
    Child& c = *it;
    if (reason) {
      log_refused(c.peer, reason);
    } else {
      count(c, -1);
      c.admitted = true;
      // Callers are numbered as they come, whatever came before them, and
      // their time counts from now.
      c.id = next_id_++;
      c.started = Clock::now();
      count(c, +1);
    }
    const bool heard = c.reports.answer(c.admitted ? std::optional(c.id) : std::nullopt, message);
    // A caller who never heard the answer takes it for a refusal: it is none
    // of the server's callers either, and its end is not logged as one's.
    if (!heard && c.admitted) {
      count(c, -1);
      c.admitted = false;
      count(c, +1);
    }
  });
}

void Children::log_start(Child& child, const SessionStart& start) {
  json size;
  if (start.size)
    size = {(*start.size)[0], (*start.size)[1]};
  json line = {{"event", "caller"},
               {"id", child.id},
               {"address", child.peer.text},
               {"terminal", or_null(start.terminal)},
               {"encoding", or_null(start.encoding)},
               {"size", size}};
  for (const auto& [name, text] : {std::pair{"client", &start.client},
                                   std::pair{"user", &start.user}, std::pair{"key", &start.key}}) {
    if (*text)
      line[name] = **text;
  }
  log_.write(std::move(line));
  child.logged_start = true;
}

void Children::reap() {
  for (;;) {
    int wait_status = 0;
    const pid_t pid = waitpid(-1, &wait_status, WNOHANG);
    if (pid <= 0)
      break;
    const auto spawner = std::find_if(spawners_.begin(), spawners_.end(),
                                      [pid](const Spawner& s) { return s.pid() == pid; });
    if (spawner != spawners_.end()) {
      spawner->reaped();
      lose_spawner(static_cast<std::size_t>(spawner - spawners_.begin()));
      continue;
    }
    const auto it = std::find_if(children_.begin(), children_.end(),
                                 [pid](const Child& c) { return c.pid == pid; });
    if (it != children_.end())
      end(it, wait_status);
  }
  for (std::size_t i = 0; i < spawners_.size(); ++i) {
    if (spawners_[i].fd() >= 0 && !read_spawner(i))
      lose_spawner(i);
  }
  if (!stopping_)
    take_held();
}

bool Children::read_spawner(std::size_t index) {
  return spawners_[index].read([&](const SpawnNews& news) {
    const auto it = find(news.ticket);
    if (it == children_.end() || it->spawner != static_cast<int>(index))
      return;
    if (news.wait_status) {
      end(it, *news.wait_status);
      return;
    }
    // Never forked, and told so by the spawner. Its number, if it had
    // one, is not given again: callers after it have theirs already.
    const Peer peer = it->peer;
    count(*it, -1);
    children_.erase(it);
    log_refused(peer, news.for_want_of_descriptors ? "out_of_descriptors" : "out_of_processes");
  });
}

void Children::lose_spawner(std::size_t index) {
  // What it said before it went is still to be heard.
  if (spawners_[index].fd() >= 0)
    read_spawner(index);
  spawners_[index].close();
  for (;;) {
    const auto it = std::find_if(children_.begin(), children_.end(), [&](const Child& c) {
      return c.spawner == static_cast<int>(index);
    });
    if (it == children_.end())
      break;
    // Each has been sent SIGTERM as its parent died, if it was forked at all.
    end(it, SIGTERM);
  }
}

void Children::end(std::vector<Child>::iterator it, int wait_status) {
  Child& child = *it;
  // What it said last, written before it ended, is in the socket still; a
  // line it asked for last it no longer needs.
  child.reports.read([&](const Report& report) {
    if (!std::holds_alternative<AdmitRequest>(report))
      take_report(child, report);
  });
  child.reports.close();
  count(child, -1);
  if (!child.admitted) {
    if (!child.reason.empty())
      log_.write({{"event", "refused"}, {"address", child.peer.text}, {"reason", child.reason}});
    children_.erase(it);
    return;
  }
  const int status = status_of(wait_status);
  std::string reason = child.reason;
  if (reason.empty())
    reason =
        stopping_ && status != exit_status::success ? "server_stopped" : reason_of_status(status);
  if (!child.logged_start)
    log_start(child, {});
  const std::chrono::duration<double> lasted = Clock::now() - child.started;
  log_.write({{"event", "caller_end"},
              {"id", child.id},
              {"status", status},
              {"reason", reason},
              {"seconds", std::round(lasted.count() * 10.0) / 10.0}});
  children_.erase(it);
}

void Children::stop() {
  stopping_ = true;
  // Callers held for a line get none; those a front end holds, it closes.
  for (const Held& h : held_) {
    if (h.fd >= 0)
      ::close(h.fd);
  }
  held_.clear();
  stop_deadline_ = Clock::now() + stop_grace;
  signal_all(SIGTERM);
}

void Children::kill_late() {
  if (stopping_ && !killed_ && Clock::now() >= stop_deadline_) {
    signal_all(SIGKILL);
    killed_ = true;
  }
}

void Children::signal_all(int sig) {
  for (const Child& c : children_) {
    if (c.pid > 0)
      kill(c.pid, sig);
  }
  // A spawner's own, by it, which alone knows which of them are still alive.
  for (Spawner& s : spawners_)
    s.signal_all(sig);
}

}  // namespace host::server
