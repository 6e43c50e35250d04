// bmdinfo --door as a BBS runs it: the drop file in a folder of its own, the
// caller at the other end of a socketpair, on the socket DOOR32.SYS names or
// on standard input and output.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/server_process.hpp"
#include "telnet_client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Title, banner, the main menu, 9, the credits: the way out.
const std::string through_to_the_end = "\r\r\r\r9\r\r";

std::string door32(int comm_type, int socket, int minutes) {
  return std::to_string(comm_type) + "\r\n" + std::to_string(socket) +
         "\r\n38400\r\nGrimwold BBS 1.0\r\n7\r\nAda Marsh\r\nAda\r\n20\r\n" +
         std::to_string(minutes) + "\r\n1\r\n1\r\n";
}

std::string door_sys(int minutes) {
  std::string text =
      "COM0:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nADA MARSH\r\nLantern Falls, "
      "OR\r\n555-0143\r\n555-0178\r\n\r\n20\r\n42\r\n12/23/26\r\n1800\r\n" +
      std::to_string(minutes) + "\r\nGR\r\n";
  for (int i = 0; i < 32; ++i)
    text += "0\r\n";
  return text;
}

std::string dorinfo(int minutes) {
  return "GRIMWOLD BBS\r\nVEXOR\r\n\r\nCOM0\r\n38400 BAUD,N,8,1\r\n 0\r\nADA\r\nMARSH\r\nLantern "
         "Falls, OR\r\n1\r\n20\r\n" +
         std::to_string(minutes) + "\r\n-1\r\n";
}

struct DoorRun {
  int status = -1;
  std::string screen;  // what the caller's end received
  std::string err;
};

// A folder of its own for a drop file named `name` holding `text`.
class DropFolder {
 public:
  DropFolder(const std::string& name, const std::string& text)
      : dir_(fs::temp_directory_path() /
             ("bmdinfo_door_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << text;
    path_ = dir_ / name;
  }
  ~DropFolder() { fs::remove_all(dir_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path dir_, path_;
};

// The caller on the socket DOOR32.SYS names or on standard input and
// output; or on standard input and output with the descriptor DOOR32.SYS
// names a socket that is no caller's: a TCP socket listening on loopback,
// a UDP socket.
enum class Wire { door_socket, stdio, listening_socket, datagram_socket };

// Runs bmdinfo --door on the virtual clock with the caller on `door_fd` of
// the program (the socket DOOR32.SYS names, or its standard input and
// output), types `keys` once the first picture has come (over telnet for a
// socket: the BBS negotiated it) and reads until the program ends, a minute
// at most.
DoorRun door_run(const std::string& drop_name, const std::string& drop_text, Wire wire, int door_fd,
                 const std::string& keys) {
  DropFolder folder(drop_name, drop_text);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return {};
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0)
    return {};
  const std::string path = folder.path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (wire == Wire::door_socket) {
      ::dup2(fds[0], door_fd);  // without close-on-exec: the BBS passes it on
    } else {
      ::dup2(fds[0], STDIN_FILENO);
      ::dup2(fds[0], STDOUT_FILENO);
    }
    if (wire == Wire::listening_socket || wire == Wire::datagram_socket) {
      const bool listening = wire == Wire::listening_socket;
      const int s = ::socket(AF_INET, listening ? SOCK_STREAM : SOCK_DGRAM, 0);
      sockaddr_in loopback{};
      loopback.sin_family = AF_INET;
      loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(s, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
      if (listening)
        ::listen(s, 1);
      ::dup2(s, door_fd);
    }
    ::dup2(err[1], STDERR_FILENO);
    ::execl(BMDINFO_PATH, "bmdinfo", "--door", path.c_str(), "--clock", "virtual", nullptr);
    _exit(127);
  }
  ::close(fds[0]);
  ::close(err[1]);
  DoorRun run;
  {
    caller_test::TelnetClient client(fds[1], {});
    std::string raw;
    bool typed = false;
    const auto until = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < until) {
      if (wire == Wire::door_socket) {
        if (!client.pump(20))
          break;
      } else {  // the caller on standard input and output
        pollfd p{fds[1], POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          char buffer[4096];
          const ssize_t n = ::read(fds[1], buffer, sizeof buffer);
          if (n <= 0)
            break;
          raw.append(buffer, static_cast<std::size_t>(n));
        }
      }
      const std::string& seen = wire == Wire::door_socket ? client.screen() : raw;
      if (!typed && !seen.empty() && !keys.empty()) {
        typed = true;
        if (wire == Wire::door_socket)
          client.send_keys(keys);
        else if (::write(fds[1], keys.data(), keys.size()) < 0)
          break;
      }
    }
    run.screen = wire == Wire::door_socket ? client.screen() : raw;
  }
  ::close(fds[1]);
  run.status = support::reap(pid, std::chrono::seconds(30));
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    run.err.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  return run;
}

TEST(Door, EachDropFileReachesNineOverItsConnection) {
  struct Case {
    const char* name;
    std::string drop_name;
    std::string text;
    Wire wire;
  };
  const int fd = 47;
  const Case cases[] = {
      {"DOOR32.SYS telnet socket", "DOOR32.SYS", door32(2, fd, 40), Wire::door_socket},
      {"DOOR.SYS stdio", "DOOR.SYS", door_sys(40), Wire::stdio},
      {"DORINFO1.DEF stdio", "DORINFO1.DEF", dorinfo(40), Wire::stdio},
  };
  for (const Case& c : cases) {
    const DoorRun run = door_run(c.drop_name, c.text, c.wire, fd, through_to_the_end);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    // Code page 437 as a BBS caller's terminal reads it: the title's shading
    // as the screen's own bytes, no UTF-8.
    EXPECT_NE(run.screen.find("\xb0"), std::string::npos) << c.name;
    EXPECT_EQ(run.screen.find("\xe2\x96"), std::string::npos) << c.name;
    // No telnet layer on a stdio door: the BBS has it.
    if (c.wire == Wire::stdio) {
      EXPECT_EQ(run.screen.find("\xff\xfb"), std::string::npos) << c.name;
    }
  }
}

TEST(Door, TheDropFilesMinutesLeftBoundTheSession) {
  struct Case {
    int minutes;
    const char* warning;  // null: none
  };
  const Case cases[] = {{1, "1 minute left"}, {2, "2 minutes left"}, {40, nullptr}};
  for (const Case& c : cases) {
    const DoorRun run =
        door_run("DOOR.SYS", door_sys(c.minutes), Wire::stdio, 0, through_to_the_end);
    EXPECT_EQ(run.status, 0) << c.minutes << ": " << run.err;
    const bool warned = run.screen.find("minute") != std::string::npos;
    EXPECT_EQ(warned, c.warning != nullptr) << c.minutes;
    if (c.warning) {
      EXPECT_NE(run.screen.find(c.warning), std::string::npos) << c.minutes;
    }
  }
}

TEST(Door, AnUnusableDropFileIsRefusedWithTwoAndNeverHangs) {
  struct Case {
    const char* name;
    std::string drop_name;
    std::string text;
    const char* says;
    Wire wire = Wire::stdio;
  };
  const Case cases[] = {
      {"no socket on that descriptor", "DOOR32.SYS", door32(2, 97, 40), "97"},
      {"a descriptor that is a pipe", "DOOR32.SYS", door32(2, 2, 40), "socket"},
      {"truncated", "DOOR32.SYS", "2\r\n47\r\n38400\r\n", "DOOR32.SYS"},
      {"truncated DOOR.SYS", "DOOR.SYS", "COM0:\r\n38400\r\n", "DOOR.SYS"},
      {"a listening socket", "DOOR32.SYS", door32(2, 47, 40), "listening socket",
       Wire::listening_socket},
      {"a UDP socket", "DOOR32.SYS", door32(2, 47, 40), "not a stream", Wire::datagram_socket},
  };
  for (const Case& c : cases) {
    const DoorRun run = door_run(c.drop_name, c.text, c.wire, 47, "");
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_TRUE(run.screen.empty()) << c.name;
  }
}

// A FIFO where the drop file should be, which nothing writes to: refused at
// once, where a plain open would wait for a writer for ever.
TEST(Door, AFifoForTheDropFileIsRefusedNotWaitedOn) {
  const fs::path dir =
      fs::temp_directory_path() / ("bmdinfo_door_fifo_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "DOOR32.SYS";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::execl(BMDINFO_PATH, "bmdinfo", "--door", fifo.c_str(), nullptr);
    _exit(127);
  }
  ::close(err[1]);
  const std::string said = support::read_line(err[0], std::chrono::seconds(10));
  EXPECT_EQ(support::reap(pid, std::chrono::seconds(10)), 2);
  EXPECT_NE(said.find("is a FIFO"), std::string::npos) << said;
  ::close(err[0]);
  fs::remove_all(dir);
}

}  // namespace
