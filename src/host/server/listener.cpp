/*
 * Opens the server's listening socket, takes connections from it, and can drop root for a named
 * user. The address text is parsed first, then opened into a Listener, whose accept hands out one
 * connection at a time with its peer's address written as text. Beside the socket the Listener
 * holds a reserve descriptor, given up to take one more connection when descriptors run out, and a
 * time until which it takes none. Both descriptors are -1 once closed or moved away.
 */
#include "host/server/listener.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <unistd.h>

namespace host::server {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor held back for a connection that must be refused when the
// process has no other.
int open_reserve() {
  // When this fails the reserve is simply -1, and the next accept tries again to open it.
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// EMFILE is the limit of this process, ENFILE that of the whole system.
bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// Binds `host` and listens; the descriptor, or -1 with `error` set. `both`:
// an IPv6 socket takes IPv4 callers too.
int listen_on(const std::string& host, std::uint16_t port_number, bool both, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_number);
  if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    error = gai_strerror(e);
    return -1;
  }
  int fd = -1;
  // The first address that binds and listens wins. `error` keeps the last failure, so it means
  // something only when -1 is returned.
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (both && a->ai_family == AF_INET6) {
      const int off = 0;
      // Set before the bind, whatever the system's default is; IPv4 callers then arrive with
      // mapped addresses, which `peer_of` turns back.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      // Kept at once, since the calls that follow may change errno.
      const int e = errno;
      error = std::strerror(e);
      // A port below 1024 is root's to bind.
      if (e == EACCES)
        error += " (give a port of 1024 or more, or start as root with --user NAME)";
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Without a host, every address: IPv6 and IPv4 on one socket, or IPv4 alone
// where the system has no IPv6.
int listen_on(const ListenAddress& address, std::string& error) {
  if (!address.host.empty())
    return listen_on(address.host, address.port, false, error);
  // Any failure here, not only a missing IPv6, leads to the IPv4 attempt, whose error then
  // replaces this one.
  if (const int fd = listen_on("::", address.port, true, error); fd >= 0)
    return fd;
  return listen_on("0.0.0.0", address.port, false, error);
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  ListenAddress address;
  std::string_view port = text;
  if (text.starts_with('[')) {
    // In "[::1]:22" the "]:" is found at 4, so the host is the 3 characters from 1 and the port
    // starts at 6. Found at 1, the brackets are empty.
    const auto close = text.find("]:");
    if (close == std::string_view::npos || close == 1)
      return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // An IPv6 address must be in brackets: "::1:22" would split into "::1" and "22", and is
    // refused for the colons left in the host. A bare "22" never comes here and leaves the host
    // empty, meaning every address.
    if (address.host.empty() || address.host.find(':') != std::string::npos)
      return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole text must be a number: "22x" stops short of the end and 65536 is too large. 0
  // passes, and the system then picks a port, which `bound` tells.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
    return std::nullopt;
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

Peer peer_of(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  bool v6 = false;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(a.sin6_port);
    // An IPv4 caller on the IPv6 socket has their address in the last 4 of its 16 bytes. Written
    // as plain IPv4, it reads the same whichever socket they came by.
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], host, sizeof host);
    } else {
      inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
      v6 = true;
    }
  }
  const std::string h = host;
  return {h, (v6 ? "[" + h + "]" : h) + ":" + std::to_string(port)};
}

std::optional<Listener> Listener::open(const ListenAddress& address, std::string& error) {
  const int fd = listen_on(address, error);
  if (fd < 0)
    return std::nullopt;
  return Listener(fd);
}

Listener::Listener(int fd) : fd_(fd), reserve_(open_reserve()) {}

// The source is left with -1 for both, so its destructor closes nothing that now belongs here.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      reserve_(std::exchange(other.reserve_, -1)),
      paused_until_(other.paused_until_) {}

Listener::~Listener() {
  close();
}

Peer Listener::bound() const {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  return peer_of(bound);
}

bool Listener::accepting() const {
  return fd_ >= 0 && Clock::now() >= paused_until_;
}

// Returns nullopt both when nobody is waiting, as the socket does not block, and when the accept
// fails. The caller owns the descriptor in the result.
std::optional<Connection> Listener::accept() {
  // The last connection refused for want of descriptors has been closed.
  if (reserve_ < 0)
    reserve_ = open_reserve();
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const auto take = [&] {
    // accept4 overwrites the length with the size it stored, so it is set anew for each try.
    length = sizeof address;
    return accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  };
  int fd = take();
  bool starved = false;
  if (fd < 0 && out_of_descriptors(errno) && reserve_ >= 0) {
    ::close(reserve_);
    // Closing the reserve frees one descriptor for the second try. If that succeeds, the
    // connection is marked starved and the reserve stays -1 until the next accept; if it fails,
    // the reserve is taken back.
    reserve_ = -1;
    fd = take();
    starved = fd >= 0;
    if (fd < 0)
      reserve_ = open_reserve();
  }
  if (fd < 0) {
    // The waiting connection keeps the socket readable, so without a pause of 100 ms a loop
    // polling it would spin.
    if (out_of_descriptors(errno) || errno == ENOBUFS || errno == ENOMEM)
      paused_until_ = Clock::now() + std::chrono::milliseconds(100);
    return std::nullopt;
  }
  if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return Connection{fd, peer_of(address), starved};
}

void Listener::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (reserve_ >= 0)
    ::close(reserve_);
  reserve_ = -1;
}

// Never waits for the peer: what does not fit in the socket's buffer is dropped, and a peer
// already gone raises no SIGPIPE.
void send_once_and_close(int fd, std::string_view bytes) {
  [[maybe_unused]] const ssize_t n =
      ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // What the caller has sent already is read, so that the close does not
  // reset the connection over it and lose the message on the way.
  char sink[4096];
  // At most 16 reads of 4096 bytes, 64 KiB, so a peer that keeps sending cannot hold the server
  // here.
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

// Closes the child's copies only; the parent's socket goes on listening.
void Listener::close_in_child() const {
  for (const int fd : {fd_, reserve_}) {
    if (fd >= 0)
      ::close(fd);
  }
}

bool become_user(const std::string& name, std::string& error) {
  errno = 0;
  const passwd* pw = getpwnam(name.c_str());
  if (pw == nullptr) {
    error = "there is no user " + name;
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // Without root no change of user is possible, so only the user already running is accepted.
  if (geteuid() != 0) {
    if (uid == geteuid())
      return true;
    error = "--user " + name + " needs the server to be started as root";
    return false;
  }
  // The order matters: the groups can be set only while still root, so setuid comes last.
  if (initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    error = "cannot become user " + name + ": " + std::strerror(errno);
    return false;
  }
  // Taking root back must fail; if it succeeds, the change was not permanent.
  if (uid != 0 && setuid(0) == 0) {
    error = "cannot give up root for user " + name;
    return false;
  }
  return true;
}

}  // namespace host::server
