#pragma once
// A server as a child process of a test: a program started with a command
// line, or a function run after fork. Its standard error, where its log goes
// unless told otherwise, is read a line at a time; the port it listens on
// comes from its "listen" line; it is stopped with a signal and a bounded
// wait, and killed and reaped if a test leaves it running. Beside it, what
// every test that runs a process or calls a server needs: a bounded wait for
// a process's end, a line read with a time limit, a connection to a
// loopback port, a log file's text waited for, and a process's descriptors
// cut short.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace support {

using Milliseconds = std::chrono::milliseconds;

// The exit status as a shell gives it: the process's own, or 128 and the
// signal that ended it.
inline int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Waits up to `limit` for the child `pid` to end: its exit status, or -1
// while it still runs.
inline int wait_exit(pid_t pid, Milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid)
      return exit_status(status);
    if ((ended < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until)
      return -1;
    ::usleep(20'000);
  }
}

// The same, and a child still running then is killed and reaped: -1.
inline int reap(pid_t pid, Milliseconds limit) {
  const int status = wait_exit(pid, limit);
  if (status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return status;
}

// Reads up to and with a line break, or to the end, within `limit`.
inline std::string read_line(int fd, Milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char c;
    if (::read(fd, &c, 1) != 1)
      break;
    line += c;
    if (c == '\n')
      break;
  }
  return line;
}

// A connection to `port` on 127.0.0.1 from `from`, a loopback address of its
// own; -1 when it is refused.
inline int connect_loopback(int port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The text of `file`, empty while there is none; and the same once it
// holds `text`, or after a bounded while (a log a server writes).
inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
inline std::string wait_for_text(const std::filesystem::path& file, const std::string& text) {
  std::string now = file_text(file);
  for (int i = 0; i < 500 && now.find(text) == std::string::npos; ++i) {
    ::usleep(20'000);
    now = file_text(file);
  }
  return now;
}

// Limits this process to `spare` descriptors more than it has open (for a
// server's process, before it starts).
inline void leave_descriptors(int spare) {
  std::vector<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    open.push_back(std::stoi(entry.path().filename().string()));
  // The lowest limit under which `spare` numbers are free.
  int limit = 0;
  for (int free = 0; free < spare; ++limit)
    free += std::find(open.begin(), open.end(), limit) == open.end();
  const rlimit few{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  ::setrlimit(RLIMIT_NOFILE, &few);
}

class ServerProcess {
 public:
  using Json = nlohmann::json;
  static constexpr Milliseconds default_wait{20'000};

  // Runs `command`, its first word the program's path, in the environment
  // as it is, with the signals `ignored` ignored as a parent may leave them.
  explicit ServerProcess(const std::vector<std::string>& command,
                         const std::vector<int>& ignored = {}) {
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    start([&] {
      for (const int sig : ignored)
        ::signal(sig, SIG_IGN);
      if (!words.empty())
        ::execv(argv[0], argv.data());
      return 127;
    });
  }
  // Runs `body` after fork; the process ends with the status it returns.
  explicit ServerProcess(const std::function<int()>& body) { start(body); }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      ::close(fd_);
  }

  // The next line of its standard error not yet taken, without its line
  // break; empty at the end or after `limit`.
  std::string next_line(Milliseconds limit = default_wait) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = 0;; ++i) {
      if (i == lines_.size() && !read_more(until))
        return {};
      if (!taken_[i]) {
        taken_[i] = true;
        return lines_[i];
      }
    }
  }

  // The first line not yet taken that is a JSON object of `event`; lines
  // of other events stay for their own turn. A failure of the test when
  // none comes within `limit`.
  Json wait_for(const std::string& event, Milliseconds limit = default_wait) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = 0;; ++i) {
      if (i == lines_.size() && !read_more(until))
        break;
      if (taken_[i])
        continue;
      Json j = Json::parse(lines_[i], nullptr, false);
      if (j.is_object() && j.value("event", "") == event) {
        taken_[i] = true;
        return j;
      }
    }
    ADD_FAILURE() << "no " << event << " in the log";
    return Json::object();
  }

  // The port of its "listen" line; 0 without one.
  int port() {
    const std::string address = wait_for("listen").value("address", "");
    const auto colon = address.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
  }

  // Sends `sig` (0: none) and waits up to `limit` for its exit status; -1
  // while it still runs.
  int end(int sig = 0, Milliseconds limit = default_wait) {
    if (exited_)
      return status_;
    if (sig != 0)
      ::kill(pid_, sig);
    status_ = wait_exit(pid_, limit);
    exited_ = status_ >= 0;
    return status_;
  }

  // Every line of its standard error to the end of the stream (whoever
  // else holds it, such as a caller's process, closes it too), or to
  // `limit`.
  const std::vector<std::string>& read_to_end(Milliseconds limit = default_wait) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (read_more(until)) {
    }
    return lines_;
  }

  pid_t pid() const { return pid_; }
  // The lines read so far.
  const std::vector<std::string>& raw_lines() const { return lines_; }

 private:
  void start(const std::function<int()>& body) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
      return;
    // What is buffered is written once, not again by the child.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], STDERR_FILENO);
      ::close(err[0]);
      ::close(err[1]);
      _exit(body());
    }
    ::close(err[1]);
    if (pid_ < 0)
      ::close(err[0]);
    else
      fd_ = err[0];
  }

  // Reads until at least one more whole line (or the last, unended) is
  // had; false at the end of the stream or at `until`.
  bool read_more(std::chrono::steady_clock::time_point until) {
    const std::size_t had = lines_.size();
    while (fd_ >= 0 && !ended_ && lines_.size() == had &&
           std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        ended_ = true;
        if (!partial_.empty())
          add(std::exchange(partial_, {}));
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n')
          partial_ += buffer[i];
        else
          add(std::exchange(partial_, {}));
      }
    }
    return lines_.size() > had;
  }
  void add(std::string line) {
    lines_.push_back(std::move(line));
    taken_.push_back(false);
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  bool ended_ = false;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
};

}  // namespace support
