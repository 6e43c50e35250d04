#include "host/server/spawner.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/server/listener.hpp"

namespace host::server {

namespace {

// The socket is one of packets: each order, and each piece of news, is one.
// An order carries the connection and its report channel, the address after it.
struct OrderPacket {
  std::uint8_t kind;  // kind_order or kind_signal
  std::uint8_t admitted;
  std::uint16_t address_size;
  std::int32_t id_or_signal;
  std::uint64_t ticket;
};
constexpr std::uint8_t kind_order = 1;
constexpr std::uint8_t kind_signal = 2;
constexpr std::size_t address_most = 512;

struct NewsPacket {
  std::uint64_t ticket;
  std::int32_t outcome;  // one of the three below
  std::int32_t wait_status;
};
constexpr std::int32_t outcome_ended = 1;
constexpr std::int32_t outcome_no_process = 0;
constexpr std::int32_t outcome_no_descriptors = 2;

// Sends one piece of news, waiting for room if it must; the spawner has
// nothing more to do once the server is gone.
void tell(int sock, const NewsPacket& news) {
  while (::send(sock, &news, sizeof news, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR)
      _exit(0);
  }
}

// The descriptors a packet came with, at most two (any more are closed):
// how many came whole, the connection first.
int receive_descriptors(const msghdr& message, int (&fds)[2]) {
  int got = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (got < 2)
        fds[got++] = fd;
      else
        ::close(fd);
    }
  }
  return got;
}

// The spawner's own loop, in its process: orders in, news out.
[[noreturn]] void serve_orders(int sock, pid_t server, const Spawner::RunCaller& run,
                               const std::string& no_room) {
  // With the server gone there is nobody to spawn for; its callers, whose
  // parent this is, go with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != server)
    _exit(0);
  // The server decides when the sessions end, and tells the spawner: the
  // signals that stop a server wait here, blocked, for good. A caller's
  // process starts with them blocked too, so that one the spawner signals
  // as it is forked has it once it can take it.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  const int ended = signalfd(-1, &children, SFD_NONBLOCK | SFD_CLOEXEC);
  if (ended < 0)
    _exit(0);
  // Each caller's process, by its number, with the server's name for it.
  std::map<pid_t, std::uint64_t> callers;

  const auto fork_caller = [&](const OrderPacket& packet, const char* address, int fd,
                               int report_fd) {
    const SpawnOrder order{packet.ticket, packet.id_or_signal, packet.admitted != 0,
                           std::string(address, packet.address_size)};
    std::fflush(nullptr);
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(sock);
      ::close(ended);
      run(fd, report_fd, order, self);
      _exit(127);
    }
    ::close(report_fd);
    if (pid < 0) {
      send_once_and_close(fd, no_room);
      tell(sock, {packet.ticket, outcome_no_process, 0});
      return;
    }
    ::close(fd);
    callers.emplace(pid, packet.ticket);
  };

  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {ended, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      _exit(0);
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(ended, &info, sizeof info) > 0) {
      }
      for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
          break;
        const auto it = callers.find(pid);
        if (it == callers.end())
          continue;
        tell(sock, {it->second, outcome_ended, status});
        callers.erase(it);
      }
    }
    if (fds[0].revents == 0)
      continue;
    for (;;) {
      OrderPacket packet{};
      char address[address_most];
      iovec parts[2] = {{&packet, sizeof packet}, {address, sizeof address}};
      alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 2;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(sock, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break;
      // The server has closed its end: it is done with its callers.
      if (n <= 0)
        _exit(0);
      int pair[2] = {-1, -1};
      const int got = receive_descriptors(message, pair);
      const bool order = static_cast<std::size_t>(n) >= sizeof packet &&
                         packet.kind == kind_order &&
                         static_cast<std::size_t>(n) == sizeof packet + packet.address_size;
      if (order && got == 2 && (message.msg_flags & MSG_CTRUNC) == 0) {
        fork_caller(packet, address, pair[0], pair[1]);
        continue;
      }
      if (order && got >= 1) {
        // Out of descriptors here: the caller is told on their connection,
        // which came first, as the server tells one it has none for.
        send_once_and_close(pair[0], no_room);
        pair[0] = -1;
      }
      for (const int fd : pair) {
        if (fd >= 0)
          ::close(fd);
      }
      if (order) {
        tell(sock, {packet.ticket, outcome_no_descriptors, 0});
      } else if (static_cast<std::size_t>(n) >= sizeof packet && packet.kind == kind_signal) {
        for (const auto& [pid, ticket] : callers)
          kill(pid, packet.id_or_signal);
      }
    }
  }
}

}  // namespace

std::optional<Spawner> Spawner::start(const std::function<void()>& close_servers, RunCaller run,
                                      std::string no_room) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return std::nullopt;
  if (::fcntl(pair[0], F_SETFL, O_NONBLOCK) != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t server = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pair[0]);
    close_servers();
    serve_orders(pair[1], server, run, no_room);
  }
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    return std::nullopt;
  }
  return Spawner(pid, pair[0]);
}

Spawner::Spawner(Spawner&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), fd_(std::exchange(other.fd_, -1)) {}

Spawner& Spawner::operator=(Spawner&& other) noexcept {
  if (this != &other) {
    this->~Spawner();
    pid_ = std::exchange(other.pid_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Spawner::~Spawner() {
  close();
  // Until the server's wait has heard of its end, the number is still the
  // spawner's, alive or not.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool Spawner::order(int fd, int report_fd, const SpawnOrder& order) {
  if (fd_ < 0 || order.address.size() > address_most)
    return false;
  OrderPacket packet{kind_order, order.admitted, static_cast<std::uint16_t>(order.address.size()),
                     order.id, order.ticket};
  iovec parts[2] = {{&packet, sizeof packet},
                    {const_cast<char*>(order.address.data()), order.address.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int fds[2] = {fd, report_fd};
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ssize_t n;
  do {
    n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof packet + order.address.size());
}

void Spawner::signal_all(int sig) {
  if (fd_ < 0)
    return;
  const OrderPacket packet{kind_signal, 0, 0, sig, 0};
  // Behind on its orders, the spawner is given a moment to make room.
  for (int tries = 0; tries < 100; ++tries) {
    if (::send(fd_, &packet, sizeof packet, MSG_NOSIGNAL) >= 0 ||
        (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
      return;
    pollfd room{fd_, POLLOUT, 0};
    ::poll(&room, 1, 10);
  }
}

bool Spawner::read(const std::function<void(const SpawnNews&)>& take) {
  while (fd_ >= 0) {
    NewsPacket news{};
    const ssize_t n = ::recv(fd_, &news, sizeof news, MSG_DONTWAIT);
    if (n == sizeof news) {
      take({news.ticket,
            news.outcome == outcome_ended ? std::optional(news.wait_status) : std::nullopt,
            news.outcome == outcome_no_descriptors});
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    // Its end, or what no spawner says.
    return false;
  }
  return false;
}

void Spawner::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

}  // namespace host::server
