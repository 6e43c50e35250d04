#pragma once
// The rule for the signals that end a run, held against each host as a
// process: one of SIGINT, SIGTERM and SIGHUP ends it in order with 128 and
// its number; of two, the first decides; one handed over ignored stays
// ignored. Each host's tests say how to start it and drive it meanwhile
// (`SignalledRun`) and run the one table of cases.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline std::string signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "?";
}

// How a run ended: its status, and whether it ended in order (it exited of
// itself, with what the host restores restored), not killed outright.
struct RunEnd {
  int status = -1;  // -1: it did not end within a bounded while
  bool in_order = false;
};

// One run of a host, from the test's side.
class SignalledRun {
 public:
  virtual ~SignalledRun() = default;
  // The process the signals are sent to.
  virtual pid_t pid() = 0;
  // The test's side for a moment: reads what the program sends, and so on.
  virtual void pump() = 0;
  // Drives the run to its end, a bounded while at most.
  virtual RunEnd end() = 0;
};

// A child's end read with a bounded wait, `pump` run between the looks;
// one still running is killed and counts as not ended.
inline RunEnd reap_child(pid_t pid, const std::function<void()>& pump) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return {};
    }
    pump();
  }
  if (WIFEXITED(raw))
    return {WEXITSTATUS(raw), true};
  return {128 + WTERMSIG(raw), false};
}

// A run that is a child of the test, killed and reaped if the test leaves
// it running; `pump` waits a moment unless a host has more to do.
class ChildRun : public SignalledRun {
 public:
  explicit ChildRun(pid_t pid) : pid_(pid) {}
  ~ChildRun() override {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  pid_t pid() override { return pid_; }
  void pump() override { ::usleep(10'000); }
  RunEnd end() override {
    reaped_ = true;
    return reap_child(pid_, [this] { pump(); });
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// Standard input, output and error on /dev/null, in a child before exec.
inline void quiet_descriptors() {
  const int null = ::open("/dev/null", O_RDWR);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    ::dup2(null, fd);
  ::close(null);
}

// Starts `argv` (its first word the program's path) with the `ignored`
// signals handed over ignored, as nohup or a shell's '&' hand them;
// `prepare` runs in the child first (its descriptors, its environment).
inline pid_t spawn_ignoring(const std::vector<std::string>& argv, const std::vector<int>& ignored,
                            const std::function<void()>& prepare = {}) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  if (prepare)
    prepare();
  for (const int sig : ignored)
    ::signal(sig, SIG_IGN);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  _exit(127);
}

// The newest child process of `pid`: a server's caller, forked after the
// spawners it started with; 0 when it has none.
inline pid_t newest_child(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  for (pid_t next; in >> next;)
    child = next;
  return child;
}

// A mask of /proc/PID/status ("SigCgt", "ShdPnd", ...); empty once the
// process has ended.
inline std::optional<std::uint64_t> signal_mask(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::optional<std::uint64_t> mask;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("State:", 0) == 0 && line.find("zombie") != std::string::npos)
      return std::nullopt;
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':')
      mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return mask;
}

inline std::uint64_t bit(int sig) {
  return std::uint64_t{1} << (sig - 1);
}

// Whether the process has handlers for all of `signals` (or has ended).
inline bool catches(pid_t pid, const std::vector<int>& signals) {
  const auto caught = signal_mask(pid, "SigCgt");
  return !caught || std::all_of(signals.begin(), signals.end(),
                                [&](int sig) { return (*caught & bit(sig)) != 0; });
}

// Whether `sig` waits for the process no more: taken by its handler,
// thrown away as ignored, or the process has ended.
inline bool taken(pid_t pid, int sig) {
  const auto shared = signal_mask(pid, "ShdPnd");
  const auto own = signal_mask(pid, "SigPnd");
  return !shared || !own || ((*shared | *own) & bit(sig)) == 0;
}

struct EndingSignalCase {
  const char* name;
  std::vector<int> ignored;  // handed over ignored
  std::vector<int> sent;     // in this order, each once the one before was taken
  int status;
};

// Of two, the first taken decides, whether it is the lower-numbered or not:
// two pending at once the system would hand over lowest first.
inline const std::vector<EndingSignalCase> ending_signal_cases = {
    {"SIGINT", {}, {SIGINT}, 130},
    {"SIGTERM", {}, {SIGTERM}, 143},
    {"SIGHUP", {}, {SIGHUP}, 129},
    {"SIGTERM then SIGINT", {}, {SIGTERM, SIGINT}, 143},
    {"SIGINT then SIGHUP", {}, {SIGINT, SIGHUP}, 130},
    {"SIGHUP then SIGTERM", {}, {SIGHUP, SIGTERM}, 129},
    {"SIGHUP handed over ignored (nohup)", {SIGHUP}, {SIGHUP, SIGTERM}, 143},
    {"SIGINT handed over ignored (a shell's '&')", {SIGINT}, {SIGINT, SIGHUP}, 129},
    {"SIGTERM handed over ignored", {SIGTERM}, {SIGTERM, SIGINT}, 130},
};

// Pumps `run` until `done`, a bounded while at most.
inline bool pump_until(SignalledRun& run, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    run.pump();
  }
  return true;
}

using StartRun = std::function<std::unique_ptr<SignalledRun>(const std::vector<int>& ignored)>;

// Every case on runs `start` makes. `inheritable`: the signals the host's
// process can be handed ignored (a callers' server hands its sessions only
// SIGHUP as it came; SIGINT and SIGTERM are its own).
inline void expect_the_ending_signal_rule(const StartRun& start,
                                          const std::vector<int>& inheritable = {SIGINT, SIGTERM,
                                                                                 SIGHUP}) {
  for (const EndingSignalCase& c : ending_signal_cases) {
    if (!std::all_of(c.ignored.begin(), c.ignored.end(), [&](int sig) {
          return std::find(inheritable.begin(), inheritable.end(), sig) != inheritable.end();
        }))
      continue;
    SCOPED_TRACE(c.name);
    const std::unique_ptr<SignalledRun> run = start(c.ignored);
    ASSERT_TRUE(run);
    const pid_t pid = run->pid();
    ASSERT_GT(pid, 0);
    std::vector<int> handled;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (std::find(c.ignored.begin(), c.ignored.end(), sig) == c.ignored.end())
        handled.push_back(sig);
    }
    ASSERT_TRUE(pump_until(*run, [&] { return catches(pid, handled); }))
        << "the program never took the signals";
    for (const int sig : c.sent) {
      ::kill(pid, sig);
      EXPECT_TRUE(pump_until(*run, [&] { return taken(pid, sig); }))
          << signal_name(sig) << " was never taken";
    }
    const RunEnd end = run->end();
    EXPECT_EQ(end.status, c.status);
    EXPECT_TRUE(end.in_order) << "the run did not end in order";
  }
}

}  // namespace support
