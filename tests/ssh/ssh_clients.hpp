#pragma once
// What the SSH tests call with: bmdinfo --ssh as a server process on
// 127.0.0.1 with a host key in a folder of its own, a real client (OpenSSH's
// ssh, PuTTY's plink) on a pseudo-terminal of its own as its controlling
// terminal, and the scripted client (ssh_requests.py, on Debian's paramiko).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/caller_tour.hpp"
#include "support/command_output.hpp"
#include "support/server_process.hpp"

namespace ssh_test {

using nlohmann::json;

// A folder of its own under the temporary folder, removed with what is in it.
struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bmdinfo_ssh_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// bmdinfo --ssh on a port of its own on 127.0.0.1, on the virtual clock,
// its key in `folder`, with `options`, handed the `ignored` signals ignored;
// its log on standard error.
class SshServer : public support::ServerProcess {
 public:
  SshServer(const std::filesystem::path& folder, const std::vector<std::string>& options = {},
            const std::vector<int>& ignored = {})
      : support::ServerProcess(command(folder, options), ignored) {
    const json listen = wait_for("listen");
    const std::string address = listen.value("address", "");
    const auto colon = address.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::stoi(address.substr(colon + 1));
    host_key_ = listen.value("host_key", "");
  }
  int port() const { return port_; }
  const std::string& host_key() const { return host_key_; }

 private:
  static std::vector<std::string> command(const std::filesystem::path& folder,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> words = {BMDINFO_PATH,
                                      "--ssh",
                                      "127.0.0.1:0",
                                      "--clock",
                                      "virtual",
                                      "--host-key",
                                      (folder / "ssh_host_ed25519_key").string()};
    if (::geteuid() == 0)
      words.insert(words.end(), {"--user", "nobody"});
    words.insert(words.end(), options.begin(), options.end());
    return words;
  }
  int port_ = 0;
  std::string host_key_;
};

// A program run on a pseudo-terminal of its own, as its controlling
// terminal, with TERM as given: a real SSH client as a caller runs it.
class PtyClient {
 public:
  PtyClient(const std::vector<std::string>& command, const std::string& term,
            const std::filesystem::path& home, unsigned short columns = 80,
            unsigned short rows = 25) {
    winsize size{rows, columns, 0, 0};
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (const int fd : {0, 1, 2})
        ::dup2(slave, fd);
      ::close(master_);
      ::close(slave);
      ::setenv("TERM", term.c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("COLORTERM");
      ::unsetenv("SSH_AUTH_SOCK");
      std::vector<std::string> words = command;
      std::vector<char*> argv;
      for (std::string& w : words)
        argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(slave);
  }
  ~PtyClient() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      ::close(master_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  // One wait of up to `ms` for the client's screen; false once it is gone.
  bool pump(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
      return true;
    char buffer[8192];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  const std::string& output() const { return output_; }
  void type(std::string_view keys) {
    [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size());
  }
  // The terminal's window changes, as when its window is dragged.
  void resize(unsigned short columns, unsigned short rows) {
    const winsize size{rows, columns, 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // The client's end as the tour sees it.
  caller_tour::Client as_tour_client() {
    return {[this](int ms) { return pump(ms); },
            [this]() -> const std::string& { return output(); },
            [this](std::string_view keys) { type(keys); }};
  }
  // Its exit status within `limit` (reading on meanwhile), -1 while it runs.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (status_ < 0 && std::chrono::steady_clock::now() < until) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_)
        status_ = support::exit_status(raw);
      else
        pump(20);
    }
    return status_;
  }
  // The client killed outright, as when its machine drops off the network.
  void kill() {
    ::kill(pid_, SIGKILL);
    wait_exit();
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_;
};

// OpenSSH's client as a caller starts it, anonymous, trusting the key it is shown.
inline std::vector<std::string> openssh(int port) {
  return {"ssh",
          "-tt",
          "-q",
          "-F",
          "/dev/null",
          "-p",
          std::to_string(port),
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "LogLevel=ERROR",
          "-o",
          "BatchMode=yes",
          "bbs@127.0.0.1"};
}

// PuTTY's plink, told the host key's fingerprint as a caller who read it
// on the board's page would be.
inline std::vector<std::string> plink(int port, const std::string& host_key) {
  return {"plink",   "-ssh", "-batch", "-t",       "-P",     std::to_string(port), "-l",
          "visitor", "-pw",  "guest",  "-hostkey", host_key, "127.0.0.1"};
}

// The scripted client's one scenario against `port`: its JSON answer.
inline json scripted(int port, const std::string& scenario, const std::string& from = "127.0.0.1") {
  const std::string command = std::string(PYTHON3_PATH) + " " + SSH_REQUESTS_SCRIPT + " " +
                              std::to_string(port) + " " + scenario + " " + from + " 2>&1";
  const std::string out = support::command_output(command).out;
  const std::size_t line = out.rfind('{');
  json answer = json::parse(line == std::string::npos ? "" : out.substr(line), nullptr, false);
  if (!answer.is_object())
    return json{{"output", out}};
  return answer;
}

}  // namespace ssh_test
