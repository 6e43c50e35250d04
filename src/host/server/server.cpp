#include "host/server/server.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/exit_status.hpp"
#include "host/server/children.hpp"
#include "host/server/log.hpp"

namespace host::server {

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t child_ended = 0;
volatile std::sig_atomic_t reopen_requested = 0;

void on_signal(int sig) {
  if (sig == SIGCHLD)
    child_ended = 1;
  else if (sig == SIGHUP)
    reopen_requested = 1;
  else
    stop_requested = 1;
}

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGCHLD, SIGHUP};

int fail(const std::string& message) {
  std::fprintf(stderr, "bmdinfo: %s\n", message.c_str());
  return exit_status::refused;
}

// What every turn of a server's loop does once its wait is over: the log
// opened again, the children that ended reaped, a stop begun, the late
// killed, the held callers whose moment is over refused. False once a stop
// has ended every session.
bool tend(Listener& listener, Children& children, Log& log, FrontEnd* front_end) {
  children.new_turn();
  if (reopen_requested) {
    reopen_requested = 0;
    log.reopen();
  }
  if (child_ended) {
    child_ended = 0;
    children.reap();
  }
  if (stop_requested && !children.stopping()) {
    listener.close();
    if (front_end)
      front_end->stop();
    children.stop();
  }
  if (children.stopping() && children.empty())
    return false;
  children.kill_late();
  children.refuse_late();
  return true;
}

// The plain server's loop: new connections, what the children report, and
// their ends, until a stop has ended every session. The signals come only
// inside the wait for work, which `unblocked` lets them into.
void serve(Listener& listener, Children& children, Log& log, const sigset_t& unblocked) {
  while (tend(listener, children, log, nullptr)) {
    std::vector<pollfd> fds;
    const bool accepting = listener.accepting();
    if (accepting)
      fds.push_back({listener.fd(), POLLIN, 0});
    children.watch(fds);
    // Awake for what is due: a held caller's refusal, the listener's pause.
    auto wait = std::chrono::nanoseconds(-1);
    if (!accepting)
      wait = std::chrono::milliseconds(100);
    if (const auto refusal = children.next_refusal()) {
      const auto left = std::max(*refusal - std::chrono::steady_clock::now(),
                                 std::chrono::steady_clock::duration::zero());
      wait = wait.count() < 0 ? left : std::min<std::chrono::nanoseconds>(wait, left);
    }
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
    const int ready =
        ppoll(fds.data(), fds.size(), wait.count() < 0 ? nullptr : &timeout, &unblocked);
    if (ready <= 0)
      continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0)
        continue;
      if (p.fd == listener.fd()) {
        while (const auto connection = listener.accept())
          children.take(*connection);
        continue;
      }
      children.read_reports(p.fd);
    }
  }
}

// The loop of a server with a front end: the same turns on an asio loop,
// which the front end's connections share. The signals stay blocked and
// are read from `signal_fd`; each report channel is watched through a
// descriptor of its own, which keeps it watched even after the channel's
// number has gone to another.
class AsioLoop {
 public:
  AsioLoop(boost::asio::io_context& io, Listener& listener, Children& children, Log& log,
           FrontEnd& front_end, int signal_fd)
      : io_(io),
        listener_(listener),
        children_(children),
        log_(log),
        front_end_(front_end),
        signals_(io, signal_fd),
        listening_(io, listener.fd()),
        tick_(io) {
    // A new child's channel watched, a held caller's moment woken for.
    children_.on_change([this] {
      if (!done_)
        arm();
    });
  }
  ~AsioLoop() {
    children_.on_change({});
    stop_listening();
  }

  void run() {
    wait_for_signals();
    arm();
    io_.run();
  }

 private:
  using Descriptor = boost::asio::posix::stream_descriptor;

  // After every wait: the turn, then what to wait on next.
  void turn() {
    if (done_)
      return;
    // The listener's descriptor is the listener's to close.
    if (stop_requested && !children_.stopping())
      stop_listening();
    if (!tend(listener_, children_, log_, &front_end_)) {
      done_ = true;
      io_.stop();
      return;
    }
    arm();
  }

  void arm() {
    watch_channels();
    if (listening_.is_open() && listener_.accepting() && !accept_waiting_) {
      accept_waiting_ = true;
      listening_.async_wait(Descriptor::wait_read, [this](boost::system::error_code error) {
        accept_waiting_ = false;
        if (!error && listener_.fd() >= 0) {
          while (auto connection = listener_.accept())
            front_end_.take(*connection);
        }
        turn();
      });
    }
    const bool paused = listener_.fd() >= 0 && !listener_.accepting();
    const auto refusal = children_.next_refusal();
    if (!tick_waiting_ && (children_.stopping() || paused || refusal)) {
      tick_waiting_ = true;
      auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      // Awake too for a held caller's refusal.
      if (refusal)
        due = std::min(due, *refusal);
      tick_.expires_at(due);
      tick_.async_wait([this](boost::system::error_code) {
        tick_waiting_ = false;
        turn();
      });
    }
  }

  void stop_listening() {
    if (!listening_.is_open())
      return;
    boost::system::error_code ignored;
    listening_.cancel(ignored);
    listening_.release();
  }

  void wait_for_signals() {
    signals_.async_wait(Descriptor::wait_read, [this](boost::system::error_code error) {
      if (error)
        return;
      signalfd_siginfo info{};
      while (::read(signals_.native_handle(), &info, sizeof info) == sizeof info)
        on_signal(static_cast<int>(info.ssi_signo));
      wait_for_signals();
      turn();
    });
  }

  // Every open channel watched, and no other.
  void watch_channels() {
    const auto open = children_.channels();
    for (auto it = watches_.begin(); it != watches_.end();) {
      const bool still = std::any_of(open.begin(), open.end(), [&](const auto& channel) {
        return channel.first == it->first;
      });
      it = still ? std::next(it) : watches_.erase(it);
    }
    for (const auto& [pid, fd] : open) {
      if (watches_.count(pid))
        continue;
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      // Out of descriptors: tried again at the next turn.
      if (copy < 0)
        continue;
      watches_.emplace(pid, std::make_unique<Descriptor>(io_, copy));
      wait_for_reports(pid);
    }
  }

  void wait_for_reports(pid_t pid) {
    watches_.at(pid)->async_wait(Descriptor::wait_read,
                                 [this, pid](boost::system::error_code error) {
                                   if (error)
                                     return;
                                   for (const auto& [p, fd] : children_.channels()) {
                                     if (p == pid)
                                       children_.read_reports(fd);
                                   }
                                   watch_channels();
                                   if (watches_.count(pid))
                                     wait_for_reports(pid);
                                   turn();
                                 });
  }

  boost::asio::io_context& io_;
  Listener& listener_;
  Children& children_;
  Log& log_;
  FrontEnd& front_end_;
  Descriptor signals_;
  // The listener's own descriptor, released (never closed) when done.
  Descriptor listening_;
  boost::asio::steady_timer tick_;
  std::map<pid_t, std::unique_ptr<Descriptor>> watches_;
  bool accept_waiting_ = false;
  bool tick_waiting_ = false;
  bool done_ = false;
};

// A server, plain or with a front end made by `make`.
int run(const ServerSettings& settings, const CallerFunction& serve_caller,
        const MakeFrontEnd* make) {
  std::string error;
  std::optional<Log> log = Log::open(settings.log, error);
  if (!log)
    return fail(error);
  std::optional<Listener> listener = Listener::open(settings.address, error);
  const std::string wanted = (settings.address.host.empty() ? "" : settings.address.host + ":") +
                             std::to_string(settings.address.port);
  if (!listener)
    return fail("cannot listen on " + wanted + ": " + error);
  if (settings.user && !become_user(*settings.user, error))
    return fail(error);

  // The signals wait blocked, and come only inside the wait for work.
  sigset_t handled, old_mask;
  sigemptyset(&handled);
  for (const int sig : handled_signals)
    sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &old_mask);
  struct sigaction old_actions[5]{};
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_signal;
  for (int i = 0; i < 4; ++i) {
    action.sa_flags = handled_signals[i] == SIGCHLD ? SA_NOCLDSTOP : 0;
    sigaction(handled_signals[i], &action, &old_actions[i]);
  }
  action.sa_handler = SIG_IGN;
  action.sa_flags = 0;
  sigaction(SIGPIPE, &action, &old_actions[4]);
  stop_requested = 0;
  child_ended = 0;
  reopen_requested = 0;
  sigset_t unblocked = old_mask;
  for (const int sig : handled_signals)
    sigdelset(&unblocked, sig);

  static_assert(handled_signals[3] == SIGHUP);
  Children children(settings, serve_caller, *listener, *log, old_actions[3].sa_handler == SIG_IGN);
  // Ready, spawners and all, once it says it listens.
  if (make == nullptr)
    children.start_spawners(settings.spawners);
  Log::json listening = {{"event", "listen"}, {"address", listener->bound().text}};
  for (const auto& [name, text] : settings.listen_details)
    listening[name] = text;
  log->write(std::move(listening));
  if (make == nullptr) {
    serve(*listener, children, *log, unblocked);
  } else {
    const int signal_fd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd < 0)
      return fail("cannot wait for signals: " + std::string(std::strerror(errno)));
    boost::asio::io_context io(1);
    {
      const std::unique_ptr<FrontEnd> front_end = (*make)(io, children);
      AsioLoop loop(io, *listener, children, *log, *front_end, signal_fd);
      loop.run();
    }
  }

  // A stop's signal that came again (as `timeout` sends one to the server
  // and another to its process group) is still pending: it is taken by the
  // server's own handler, never by the one it came with, which would end it
  // by that signal rather than with its status.
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  for (int i = 0; i < 4; ++i)
    sigaction(handled_signals[i], &old_actions[i], nullptr);
  sigaction(SIGPIPE, &old_actions[4], nullptr);
  log->say_lost();
  return log->lost() == 0 ? exit_status::success : exit_status::log_lost;
}

}  // namespace

int default_spawners() {
  // The other half are the callers' own, whose processes begin as they
  // are forked.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

int run_server(const ServerSettings& settings, const CallerFunction& serve_caller) {
  return run(settings, serve_caller, nullptr);
}

int run_server(const ServerSettings& settings, const MakeFrontEnd& make) {
  // Every caller's process is the front end's to give.
  static const CallerFunction none;
  return run(settings, none, &make);
}

}  // namespace host::server
