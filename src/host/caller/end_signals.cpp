#include "host/caller/end_signals.hpp"

#include <csignal>

#include "host/exit_status.hpp"

namespace host::caller {

namespace {

// Set by the handlers, read at the session's pump points.
volatile std::sig_atomic_t end_status = 0;

void on_end_signal(int sig) {
  if (!end_status)
    end_status = exit_status::of_signal(sig);
}

}  // namespace

void catch_end_signals() {
  end_status = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_end_signal;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    sigaction(sig, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int end_signal_status() {
  return end_status;
}

}  // namespace host::caller
