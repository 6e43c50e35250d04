#pragma once
// bmdinfo run on a pseudo-terminal of its own, for the tests that drive the
// terminal host from outside.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pty_run {

inline constexpr std::string_view frame_end = "\x1b[?2026l";
inline constexpr std::string_view leave = "\x1b[?2026l\x1b[0m\x1b[?25h";
// Through the title, the banner, 9 at the menu, the credits page.
inline constexpr std::string_view quit_keys = "\r\r\r\r9\r\r";
// Only a hang runs into this; no test measures time.
inline constexpr auto patience = std::chrono::seconds(30);

// Through every page: the title, then for each choice the banner, the menu,
// the credits and the page; then the demo with its intro and closing pages,
// and out with 9.
inline std::string path_keys() {
  std::string keys = "\r\r";
  for (const char choice : std::string_view("1345678"))
    keys += std::string("\r\r") + choice + "\r\r\r\r\r\r";
  return keys + "\r\r2\r\r\r\r\r\r" + "\r\r9\r\r";
}

// The same keys as a key script for a headless run.
inline std::string as_key_script(std::string_view keys) {
  std::string script;
  for (const char k : keys)
    script += k == '\r' ? std::string("\\r") : std::string(1, k);
  return script;
}

inline bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

inline std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

struct Ended {
  std::optional<int> status;  // exit status
  std::optional<int> signal;  // or the signal that ended it
  rusage usage{};             // its CPU time
};

// One run of bmdinfo on a pseudo-terminal of its own, as its controlling terminal.
class PtyRun {
 public:
  struct Options {
    std::vector<std::string> arguments{"--terminal"};
    winsize size{25, 80, 0, 0};
    bool stdout_to_pipe = false;
    // Run as a job of a small shell of the session, which reports on a
    // pipe when the job stops, as a shell with job control would see it.
    bool as_job = false;
    // Signals the program inherits ignored, as from a shell without job control.
    std::vector<int> ignored_signals{};
  };

  explicit PtyRun(Options o) : options_arguments_(o.arguments) {
    if (openpty(&master_, &slave_, nullptr, nullptr, &o.size) != 0)
      throw std::runtime_error("openpty");
    tcgetattr(slave_, &before_);
    int out_pipe[2] = {-1, -1};
    if (o.stdout_to_pipe && pipe(out_pipe) != 0)
      throw std::runtime_error("pipe");
    int report[2] = {-1, -1};
    if (o.as_job && pipe(report) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(o.stdout_to_pipe ? out_pipe[1] : slave_, 1);
      dup2(slave_, 2);
      // Only the test holds the master: closing it hangs the terminal up.
      close(master_);
      close(slave_);
      if (o.stdout_to_pipe) {
        close(out_pipe[0]);
        close(out_pipe[1]);
      }
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      for (const int sig : o.ignored_signals)
        ::signal(sig, SIG_IGN);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("COLORTERM");
      if (o.as_job) {
        close(report[0]);
        run_as_job(report[1]);
      }
      exec(o.arguments);
    }
    if (o.as_job) {
      close(report[1]);
      report_ = report[0];
      job_ = -1;
      if (read(report_, &job_, sizeof job_) != sizeof job_)
        throw std::runtime_error("the job did not start");
    } else {
      job_ = pid_;
    }
    if (o.stdout_to_pipe) {
      close(out_pipe[1]);
      stdout_ = out_pipe[0];
    }
    // The parent keeps the slave open, so that the terminal's modes outlive
    // the program and can be read back after it.
  }

  ~PtyRun() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      close(master_);
    close(slave_);
    if (report_ >= 0)
      close(report_);
    if (stdout_ >= 0)
      close(stdout_);
  }

  void type(std::string_view bytes) {
    [[maybe_unused]] const ssize_t n = write(master_, bytes.data(), bytes.size());
  }
  void signal(int sig) { kill(job_, sig); }
  // The program's process.
  pid_t pid() const { return job_; }
  // Reads what the program writes for up to `timeout_ms`.
  void read_for(int timeout_ms) { read_some(timeout_ms); }
  // The terminal goes away, as when a terminal window or an SSH link closes.
  void hang_up() {
    close(master_);
    master_ = -1;
  }
  // Whether the job stopped (only as_job).
  bool wait_stopped() {
    pollfd p{report_, POLLIN, 0};
    char c = 0;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      read_some(20);
      if (poll(&p, 1, 0) == 1 && read(report_, &c, 1) == 1)
        return c == 'S';
    }
    return false;
  }
  void resize(unsigned short columns, unsigned short rows) {
    const winsize ws{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Reads the terminal's output until `text` shows after what the last
  // wait found, so that successive waits match in order.
  bool wait_for(std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const std::size_t at = output_.find(text, matched_);
      if (at != std::string::npos) {
        matched_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > until)
        return false;
      read_some(100);
    }
  }

  // Reads until `done(output)` holds.
  template <class Done>
  bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done(output_)) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      read_some(100);
    }
    return true;
  }

  Ended wait_exit() {
    const auto until = std::chrono::steady_clock::now() + patience;
    int raw = 0;
    rusage usage{};
    while (wait4(pid_, &raw, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > until)
        return {};
      read_some(50);
    }
    ended_ = true;
    while (read_some(0)) {
    }
    if (WIFEXITED(raw))
      return {WEXITSTATUS(raw), std::nullopt, usage};
    return {std::nullopt, WTERMSIG(raw), usage};
  }

  bool modes_as_before() const {
    termios now{};
    tcgetattr(slave_, &now);
    return same_modes(before_, now);
  }
  const std::string& output() const { return output_; }
  std::string standard_output() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(stdout_, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  void close_standard_output() {
    close(stdout_);
    stdout_ = -1;
  }

 private:
  // False when nothing came within `timeout_ms`.
  bool read_some(int timeout_ms) {
    if (master_ < 0) {
      poll(nullptr, 0, timeout_ms);
      return false;
    }
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN))
      return false;
    char buffer[8192];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  [[noreturn]] static void exec(std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(BMDINFO_PATH)};
    for (std::string& a : arguments)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(BMDINFO_PATH, argv.data());
    _exit(127);
  }

  // The shell's part: bmdinfo in a process group of its own in the
  // foreground, each stop reported, and its end passed on as the shell's.
  [[noreturn]] void run_as_job(int report) {
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      ::signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      ::signal(SIGTTOU, SIG_DFL);
      close(report);
      exec(options_arguments_);
    }
    setpgid(job, job);
    [[maybe_unused]] ssize_t n = write(report, &job, sizeof job);
    for (int raw = 0;;) {
      if (waitpid(job, &raw, WUNTRACED) != job)
        _exit(127);
      if (WIFSTOPPED(raw)) {
        n = write(report, "S", 1);
      } else if (WIFEXITED(raw)) {
        _exit(WEXITSTATUS(raw));
      } else {
        ::signal(WTERMSIG(raw), SIG_DFL);
        kill(getpid(), WTERMSIG(raw));
        _exit(128 + WTERMSIG(raw));
      }
    }
  }

  int master_ = -1, slave_ = -1, stdout_ = -1, report_ = -1;
  pid_t pid_ = -1, job_ = -1;
  std::vector<std::string> options_arguments_;
  bool ended_ = false;
  std::size_t matched_ = 0;
  termios before_{};
  std::string output_;
};

}  // namespace pty_run
