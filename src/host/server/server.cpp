#include "host/server/server.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "host/exit_status.hpp"
#include "host/server/children.hpp"
#include "host/server/log.hpp"

namespace host::server {

namespace {

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t child_ended = 0;

void on_stop(int) {
  stop_requested = 1;
}
void on_child(int) {
  child_ended = 1;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "bmdinfo: %s\n", message.c_str());
  return exit_status::refused;
}

// The server's loop: new connections, what the children report, and their
// ends, until a stop has ended every session. The signals come only inside
// the wait for work, which `unblocked` lets them into.
void serve(Listener& listener, Children& children, const sigset_t& unblocked) {
  for (;;) {
    if (child_ended) {
      child_ended = 0;
      children.reap();
    }
    if (stop_requested && !children.stopping()) {
      listener.close();
      children.stop();
    }
    if (children.stopping() && children.empty())
      return;
    children.kill_late();
    children.refuse_late();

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

}  // namespace

int run_server(const ServerSettings& settings, const CallerFunction& serve_caller) {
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

  Log::json listening = {{"event", "listen"}, {"address", listener->bound().text}};
  for (const auto& [name, text] : settings.listen_details)
    listening[name] = text;
  log->write(std::move(listening));
  Children children(settings, serve_caller, *listener, *log);
  serve(*listener, children, unblocked);

  sigaction(SIGINT, &old_actions[0], nullptr);
  sigaction(SIGTERM, &old_actions[1], nullptr);
  sigaction(SIGCHLD, &old_actions[2], nullptr);
  sigaction(SIGPIPE, &old_actions[3], nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  log->say_lost();
  return log->lost() == 0 ? exit_status::success : exit_status::log_lost;
}

}  // namespace host::server
