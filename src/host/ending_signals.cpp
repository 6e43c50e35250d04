#include "host/ending_signals.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "host/exit_status.hpp"
#include "machine/machine.hpp"

namespace host {

namespace {

// What the handler reads and writes, on whichever thread the signal finds.
std::atomic<int> first_signal{0};
std::atomic<int> wake_write{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs lock-free atomics");

// The pipe's read end, and the process that made it: a child that inherits
// a pipe makes one of its own, so that it never wakes its parent.
int wake_read = -1;
pid_t wake_owner = -1;

// The actions the ending signals had before they were first taken, and
// which of them are taken now (not those that came in ignored).
struct sigaction before[ending_signals.size()]{};
bool taken[ending_signals.size()]{};

extern "C" void note_ending_signal(int sig) {
  int none = 0;
  first_signal.compare_exchange_strong(none, sig);
  const int saved_errno = errno;
  if (const int fd = wake_write.load(); fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void make_wake_pipe() {
  if (wake_owner == getpid()) {
    // Bytes of an earlier run's signals are no news for this one.
    char bytes[64];
    while (::read(wake_read, bytes, sizeof bytes) > 0) {
    }
    return;
  }
  if (wake_read >= 0) {
    const int write_end = wake_write.exchange(-1);
    ::close(wake_read);
    ::close(write_end);
    wake_read = -1;
  }
  wake_owner = getpid();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  wake_read = fds[0];
  wake_write = fds[1];
}

}  // namespace

EndingSignals::EndingSignals() {
  first_signal = 0;
  make_wake_pipe();
  struct sigaction note {};
  note.sa_handler = note_ending_signal;
  sigemptyset(&note.sa_mask);
  for (const int sig : ending_signals)
    sigaddset(&note.sa_mask, sig);
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    struct sigaction now {};
    sigaction(ending_signals[i], nullptr, &now);
    taken[i] = now.sa_handler != SIG_IGN;
    if (!taken[i])
      continue;
    // Our own handler is there still when an earlier run ended by a signal:
    // what came before it is the action to give back.
    if (now.sa_handler != note_ending_signal)
      before[i] = now;
    sigaction(ending_signals[i], &note, nullptr);
  }
}

EndingSignals::~EndingSignals() {
  // The run ended by a signal: the process is on its way out with that
  // signal's status, and a second one must not end it with its own.
  if (first_signal != 0)
    return;
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    if (taken[i])
      sigaction(ending_signals[i], &before[i], nullptr);
  }
}

int EndingSignals::wake_fd() const {
  return wake_read;
}

int ending_signal() {
  return first_signal;
}

std::optional<machine::ProgramEnd> signal_end() {
  const int sig = first_signal;
  if (sig == 0)
    return std::nullopt;
  return machine::ProgramEnd{machine::EndReason::break_key, exit_status::of_signal(sig)};
}

void end_on_signal(machine::Machine& m) {
  if (const auto end = signal_end())
    m.request_end(*end);
}

}  // namespace host
