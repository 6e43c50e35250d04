#include "host/terminal/terminal_io.hpp"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/descriptor_io.hpp"
#include "host/exit_status.hpp"

namespace host::terminal {

namespace {

// Set by the handlers, read at the host's pump points; the ending signals
// are the shared rule's.
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t suspend_requested = 0;
volatile std::sig_atomic_t continued = 0;

// What the crash path needs, kept where a signal handler may read it.
volatile std::sig_atomic_t crash_fd = -1;
termios crash_modes{};
constexpr char crash_bytes[] = "\x1b[?2026l\x1b[0m\x1b[?25h\r\n";

// The signals of the terminal's own that only set a flag.
constexpr std::array<int, 3> flag_signals = {SIGWINCH, SIGTSTP, SIGCONT};
// The signals that end the process at once: the terminal is restored, then
// the signal goes on to the action it had before (a core dump, a sanitizer).
constexpr std::array<int, 7> fatal_signals = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                              SIGABRT, SIGQUIT, SIGSYS};

struct sigaction old_flag_actions[flag_signals.size()];
struct sigaction old_fatal_actions[fatal_signals.size()];
struct sigaction old_pipe_action;

void on_flag_signal(int sig) {
  switch (sig) {
    case SIGWINCH:
      resized = 1;
      break;
    case SIGTSTP:
      suspend_requested = 1;
      break;
    case SIGCONT:
      continued = 1;
      break;
  }
}

void on_fatal_signal(int sig) {
  const int fd = crash_fd;
  // A terminal that hung up is not written to, not even by the crash path.
  if (fd >= 0 && ending_signal() != SIGHUP) {
    // Only async-signal-safe calls here.
    [[maybe_unused]] const ssize_t n = ::write(fd, crash_bytes, sizeof crash_bytes - 1);
    tcsetattr(fd, TCSANOW, &crash_modes);
  }
  for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
    if (fatal_signals[i] != sig)
      continue;
    // A crash ends the process even where the signal came in ignored.
    struct sigaction old = old_fatal_actions[i];
    if (old.sa_handler == SIG_IGN)
      old.sa_handler = SIG_DFL;
    sigaction(sig, &old, nullptr);
  }
  // Pending until this handler returns; then the old action takes it. A
  // fault would come again anyway when the instruction runs again.
  raise(sig);
}

// Signals a parent may hand over ignored on purpose (a shell without job
// control ignores SIGQUIT for a command run with '&'): those stay ignored,
// for a handler of ours would restore the terminal and carry on. The ending
// signals do the same by the shared rule.
bool stays_ignored(int sig) {
  return sig == SIGTSTP || sig == SIGQUIT;
}

void install(int sig, const struct sigaction& action, struct sigaction& old) {
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN && stays_ignored(sig))
    return;
  sigaction(sig, &action, nullptr);
}

// Whether `fd` is the terminal `terminal` refers to. /dev/tty is a device
// of its own, so the controlling terminal is told by its session.
bool same_terminal(int fd, int terminal) {
  if (!isatty(fd))
    return false;
  const pid_t session = tcgetsid(fd);
  if (session != -1 && session == tcgetsid(terminal))
    return true;
  struct stat a = {};
  struct stat b = {};
  return fstat(fd, &a) == 0 && fstat(terminal, &b) == 0 && a.st_rdev == b.st_rdev;
}

int open_terminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0)
    return fd;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO}) {
    if (isatty(standard))
      return fcntl(standard, F_DUPFD_CLOEXEC, 3);
  }
  return -1;
}

}  // namespace

TerminalIo::TerminalIo() {
  fd_ = open_terminal();
  if (fd_ < 0)
    throw TerminalUnavailable("there is no terminal to run in");
  if (tcgetattr(fd_, &original_) != 0) {
    ::close(fd_);
    throw TerminalUnavailable("the terminal's modes cannot be read");
  }
  stdout_is_terminal_ = same_terminal(STDOUT_FILENO, fd_);

  resized = 0;
  suspend_requested = 0;
  continued = 0;
  // Every signal that sets a flag waits blocked between pump points.
  sigemptyset(&blocked_);
  for (int sig : flag_signals)
    sigaddset(&blocked_, sig);
  for (int sig : ending_signals)
    sigaddset(&blocked_, sig);
  sigprocmask(SIG_BLOCK, &blocked_, &unblocked_);
  for (int sig : flag_signals)
    sigdelset(&unblocked_, sig);
  for (int sig : ending_signals)
    sigdelset(&unblocked_, sig);

  ending_.emplace();
  struct sigaction flag_action {};
  flag_action.sa_handler = on_flag_signal;
  sigemptyset(&flag_action.sa_mask);
  for (std::size_t i = 0; i < flag_signals.size(); ++i)
    install(flag_signals[i], flag_action, old_flag_actions[i]);
  struct sigaction fatal_action {};
  fatal_action.sa_handler = on_fatal_signal;
  sigemptyset(&fatal_action.sa_mask);
  for (std::size_t i = 0; i < fatal_signals.size(); ++i)
    install(fatal_signals[i], fatal_action, old_fatal_actions[i]);
  // A closed pipe on standard output must not end the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old_pipe_action);

  enter_raw();
}

TerminalIo::~TerminalIo() {
  restore_modes();
  crash_fd = -1;
  for (std::size_t i = 0; i < fatal_signals.size(); ++i)
    sigaction(fatal_signals[i], &old_fatal_actions[i], nullptr);
  for (std::size_t i = 0; i < flag_signals.size(); ++i)
    sigaction(flag_signals[i], &old_flag_actions[i], nullptr);
  sigaction(SIGPIPE, &old_pipe_action, nullptr);
  sigprocmask(SIG_UNBLOCK, &blocked_, nullptr);
  ::close(fd_);
}

void TerminalIo::enter_raw() {
  termios raw = original_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // Ctrl-C and Ctrl-\ come in as bytes (Ctrl-C is the program's break key);
  // the suspend key still suspends.
  raw.c_lflag |= ISIG;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps what was typed before the start: DOS keeps type-ahead too.
  tcsetattr(fd_, TCSANOW, &raw);
  crash_modes = original_;
  crash_fd = gone_ ? -1 : fd_;
  raw_ = true;
}

void TerminalIo::restore_modes() {
  if (!raw_)
    return;
  crash_fd = -1;
  // TCSADRAIN: the last frame and the leave sequence reach the terminal first.
  tcsetattr(fd_, TCSADRAIN, &original_);
  raw_ = false;
}

TerminalSize TerminalIo::size() const {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return {};  // a terminal that does not say is taken to be large enough
  return {ws.ws_col, ws.ws_row};
}

bool TerminalIo::wait_for_input(int timeout_ms, std::string& bytes) {
  pollfd p{fd_, POLLIN, 0};
  timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
  // The flag signals are let in only while waiting here, so none is missed
  // between looking at the flags and going to sleep.
  const int ready = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &timeout, &unblocked_);
  if (ready <= 0)
    return true;
  if (p.revents & POLLIN) {
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      return true;
    return false;
  }
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void TerminalIo::write(std::string_view bytes) {
  if (!gone_ && write_all(fd_, bytes) < bytes.size())
    mark_gone();
}

void TerminalIo::write_standard_output(std::string_view bytes) {
  if (stdout_writable_ && write_all(STDOUT_FILENO, bytes) < bytes.size())
    stdout_writable_ = false;
}

void TerminalIo::mark_gone() {
  gone_ = true;
  crash_fd = -1;
}

SignalRequests TerminalIo::take_signals() {
  // Lets in a signal that came since the last wait, then blocks them again,
  // so none of the flags changes while being read.
  sigprocmask(SIG_SETMASK, &unblocked_, nullptr);
  sigprocmask(SIG_BLOCK, &blocked_, nullptr);
  SignalRequests r;
  if (const auto end = signal_end())
    r.end_status = end->status;
  r.resized = resized != 0;
  r.suspend = suspend_requested != 0;
  r.continued = continued != 0;
  resized = 0;
  suspend_requested = 0;
  continued = 0;
  if (r.end_status == exit_status::hung_up)
    mark_gone();
  return r;
}

void TerminalIo::suspend() {
  restore_modes();
  struct sigaction default_action {
  }, ours{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGTSTP, &default_action, &ours);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTSTP);
  sigaddset(&stop_signals, SIGCONT);
  sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
  raise(SIGTSTP);
  // Here again after fg; the SIGCONT that woke the process has been handled.
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  continued = 0;
  // The shell may have set other modes meanwhile; those are the ones to give back.
  tcgetattr(fd_, &original_);
  enter_raw();
}

}  // namespace host::terminal
