// bmdinfo --terminal under a pseudo-terminal: every way out hands the
// terminal back as it was, and the page follows the terminal's size.

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <string>
#include <vector>

namespace {

constexpr std::string_view frame_end = "\x1b[?2026l";
constexpr std::string_view leave = "\x1b[?2026l\x1b[0m\x1b[?25h";
// Through the title, the banner, 9 at the menu, the credits page.
constexpr std::string_view quit_keys = "\r\r\r\r9\r\r";
// Only a hang runs into this; no test measures time.
constexpr auto patience = std::chrono::seconds(30);

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

struct Ended {
  std::optional<int> status;  // exit status
  std::optional<int> signal;  // or the signal that ended it
};

// One run of bmdinfo on a pseudo-terminal of its own, as its controlling terminal.
class PtyRun {
 public:
  struct Options {
    std::vector<std::string> arguments{"--terminal"};
    winsize size{25, 80, 0, 0};
    bool stdout_to_pipe = false;
  };

  explicit PtyRun(Options o) {
    if (openpty(&master_, &slave_, nullptr, nullptr, &o.size) != 0)
      throw std::runtime_error("openpty");
    tcgetattr(slave_, &before_);
    int out_pipe[2] = {-1, -1};
    if (o.stdout_to_pipe && pipe(out_pipe) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(o.stdout_to_pipe ? out_pipe[1] : slave_, 1);
      dup2(slave_, 2);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("COLORTERM");
      std::vector<char*> argv{const_cast<char*>(BMDINFO_PATH)};
      for (std::string& a : o.arguments)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(BMDINFO_PATH, argv.data());
      _exit(127);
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
    close(master_);
    close(slave_);
    if (stdout_ >= 0)
      close(stdout_);
  }

  void type(std::string_view bytes) {
    [[maybe_unused]] const ssize_t n = write(master_, bytes.data(), bytes.size());
  }
  void signal(int sig) { kill(pid_, sig); }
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
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until)
        return {};
      read_some(50);
    }
    ended_ = true;
    while (read_some(0)) {
    }
    if (WIFEXITED(raw))
      return {WEXITSTATUS(raw), std::nullopt};
    return {std::nullopt, WTERMSIG(raw)};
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

  int master_ = -1, slave_ = -1, stdout_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::size_t matched_ = 0;
  termios before_{};
  std::string output_;
};

TEST(TerminalPty, QuittingWithNineLeavesThePageAndTheTerminalAsItWas) {
  // Keys in the forms different terminals send them: Enter, cursor and
  // function keys, two Escapes.
  const std::string_view scripts[] = {
      quit_keys,
      "\x1b[A\x1bOB9\x1b[[A",
      "\x1b\x1b\r\r9\x1b[1;5C\x1b[15~",
  };
  for (std::string_view keys : scripts) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(frame_end));
    run.type(keys);
    const Ended end = run.wait_exit();
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(run.modes_as_before());
    const std::string& out = run.output();
    // Cleared at the start, no alternate screen, and at the end the credits
    // page left with the cursor at its start of row 17 for the shell's prompt.
    EXPECT_EQ(out.rfind("\x1b[?2026h\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
    const std::string ending = std::string(leave) + "\x1b[17;1H";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending);
    // Standard output was this terminal: its line feeds went onto the
    // machine's screen, not to the terminal.
    EXPECT_EQ(count(out, "\r\n"), 0u);
  }
}

TEST(TerminalPty, ExitWithStatusOneShowsItsLastPageAndRestoresTheTerminal) {
  PtyRun run({.arguments = {"--terminal", "--no-vga"}});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type("\r\r\r\r2\r\r\r\r");  // to the demo's intro page, and on
  const Ended end = run.wait_exit();
  EXPECT_EQ(end.status, 1);
  EXPECT_TRUE(run.modes_as_before());
  // No key is read after the message: it reaches the terminal as the program ends.
  const std::size_t message =
      run.output().rfind("Sorry! This Software Requires A VGA Screen/Card!");
  ASSERT_NE(message, std::string::npos);
  EXPECT_LT(message, run.output().rfind(leave));
}

TEST(TerminalPty, TheBreakKeyAndSignalsEndWithTheirStatusAndTheTerminalAsItWas) {
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl-C typed
    int status;
  };
  const Case cases[] = {
      {"Ctrl-C", 0, 130},
      {"SIGINT", SIGINT, 130},
      {"SIGTERM", SIGTERM, 143},
      {"SIGHUP", SIGHUP, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun run({});
    // The title page is up and the program waits for a key.
    ASSERT_TRUE(run.wait_for("[Press Enter"));
    ASSERT_TRUE(run.wait_for(frame_end));
    const std::size_t before_end = run.output().size();
    if (c.signal) {
      run.signal(c.signal);
    } else {
      run.type("\r\x03");
    }
    const Ended end = run.wait_exit();
    EXPECT_EQ(end.status, c.status);
    EXPECT_TRUE(run.modes_as_before());
    const std::string after = run.output().substr(before_end);
    if (c.signal == SIGHUP) {
      // A frame may have been on its way as the signal came; the goodbye is
      // never written to a terminal that hung up.
      EXPECT_EQ(after.find(leave), std::string::npos);
    } else {
      EXPECT_NE(after.find(leave), std::string::npos);
    }
  }
}

// In the demo the program reads no key for a minute: keys wait in the
// queue of 15, those beyond it ring the bell, and Ctrl-C ends the program
// there and then, in mode 19, not at the closing page.
TEST(TerminalPty, KeysTypedWhileTheDemoRunsQueueRingAndBreak) {
  PtyRun run({});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type("\r\r\r\r2\r\r\r\r");
  ASSERT_TRUE(run.wait_for("ＤＥＬＶＥ"));
  const std::size_t busy_from = run.output().size();
  run.type(std::string(20, 'a'));
  EXPECT_TRUE(run.wait_until(
      [&](const std::string& out) { return count(out.substr(busy_from), "\a") == 5; }));
  run.type("\x03");
  EXPECT_EQ(run.wait_exit().status, 130);
  EXPECT_TRUE(run.modes_as_before());
  const std::string after = run.output().substr(busy_from);
  EXPECT_EQ(count(after, "\a"), 5u);
  EXPECT_EQ(after.find("Press A Key"), std::string::npos);
  EXPECT_NE(after.find(std::string(leave) + "\x1b[25;1H\r\n"), std::string::npos);
}

TEST(TerminalPty, AFatalSignalRestoresTheTerminalAndStillEndsTheProcess) {
  PtyRun run({});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.signal(SIGABRT);
  const Ended end = run.wait_exit();
  EXPECT_EQ(end.signal, SIGABRT);
  EXPECT_TRUE(run.modes_as_before());
  EXPECT_NE(run.output().rfind(leave), std::string::npos);
}

TEST(TerminalPty, RedirectedStandardOutputGetsTheBytesAndTheScreenStaysOnTheTerminal) {
  PtyRun run({.stdout_to_pipe = true});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type(quit_keys);
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_NE(run.standard_output().find("\r\n"), std::string::npos);
  EXPECT_NE(run.output().find("Menu Selection"), std::string::npos);
  EXPECT_TRUE(run.modes_as_before());
}

TEST(TerminalPty, AClosedPipeOnStandardOutputDoesNotEndTheProgram) {
  PtyRun run({.stdout_to_pipe = true});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.close_standard_output();
  run.type(quit_keys);
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

TEST(TerminalPty, ASmallTerminalAsksToBeEnlargedAndAResizeBringsThePage) {
  PtyRun run({.size = {20, 60, 0, 0}});
  ASSERT_TRUE(run.wait_for("Please enlarge the terminal to 80 x 25 (it is 60 x 20)"));
  run.resize(80, 25);
  ASSERT_TRUE(run.wait_for("\x1b[25;1H"));
  run.type(quit_keys.substr(0, 4));
  ASSERT_TRUE(run.wait_for("Menu Selection"));
  // Larger again, mid-page: cleared and drawn whole once more.
  run.resize(100, 30);
  ASSERT_TRUE(run.wait_for("\x1b[2J"));
  ASSERT_TRUE(run.wait_for("Menu Selection"));
  run.type(quit_keys.substr(4));
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

TEST(TerminalPty, WithoutATerminalNothingRunsAndTheStatusIsTwo) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    execl(BMDINFO_PATH, BMDINFO_PATH, "--terminal", nullptr);
    _exit(127);
  }
  close(err[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_EQ(message, "bmdinfo: there is no terminal to run in\n");
}

}  // namespace
