// Where the server listens: the address as the command line gives it, the
// listening socket on loopback and the connections it takes, and addresses
// as the log writes them.

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/server/listener.hpp"
#include "support/server_process.hpp"

namespace {

using host::server::Listener;
using host::server::parse_listen_address;
using host::server::peer_of;

TEST(ListenAddress, HostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, int>> address;
  };
  const std::vector<Case> cases = {
      {"2323", std::pair{"", 2323}},
      {"127.0.0.1:2323", std::pair{"127.0.0.1", 2323}},
      {"localhost:23", std::pair{"localhost", 23}},
      {"[::1]:2323", std::pair{"::1", 2323}},
      {"0", std::pair{"", 0}},
      {"65535", std::pair{"", 65535}},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {":23", std::nullopt},
      {"host:", std::nullopt},
      {"::1:23", std::nullopt},
      {"[]:23", std::nullopt},
      {"[::1]", std::nullopt},
      {"23x", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_listen_address(c.text);
    ASSERT_EQ(got.has_value(), c.address.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->host, c.address->first) << c.text;
      EXPECT_EQ(got->port, c.address->second) << c.text;
    }
  }
}

TEST(ListenAddress, PeersAsTheLogWritesThem) {
  struct Case {
    int family;
    const char* address;
    int port;
    const char* host;
    const char* text;
  };
  const std::vector<Case> cases = {
      {AF_INET, "127.0.0.1", 54012, "127.0.0.1", "127.0.0.1:54012"},
      {AF_INET6, "::1", 54012, "::1", "[::1]:54012"},
      {AF_INET6, "2001:db8::7", 23, "2001:db8::7", "[2001:db8::7]:23"},
      // An IPv4 caller on an IPv6 socket is counted and written as IPv4.
      {AF_INET6, "::ffff:192.0.2.9", 2323, "192.0.2.9", "192.0.2.9:2323"},
  };
  for (const Case& c : cases) {
    sockaddr_storage address{};
    if (c.family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(c.port));
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &a.sin_addr), 1) << c.address;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<std::uint16_t>(c.port));
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &a.sin6_addr), 1) << c.address;
    }
    const auto peer = peer_of(address);
    EXPECT_EQ(peer.host, c.host) << c.address;
    EXPECT_EQ(peer.text, c.text) << c.address;
  }
}

// The socket takes every connection waiting, each with its caller's
// address and its segments sent without waiting for the caller's
// acknowledgement of the last (a short one, such as a bell after a
// screen, would wait out the caller's delayed ACK), then says there is none,
// without blocking; closed, it takes none.
TEST(Listener, TakesTheConnectionsWaitingAndNoneOnceClosed) {
  std::string error;
  auto listener = Listener::open({"127.0.0.1", 0}, error);
  ASSERT_TRUE(listener) << error;
  const std::string bound = listener->bound().text;
  ASSERT_TRUE(bound.starts_with("127.0.0.1:")) << bound;
  const int port = std::stoi(bound.substr(10));
  ASSERT_GT(port, 0);
  EXPECT_TRUE(listener->accepting());
  EXPECT_FALSE(listener->accept());

  std::vector<int> callers;
  for (const char* from : {"127.0.0.2", "127.0.0.3"})
    callers.push_back(support::connect_loopback(port, from));
  std::vector<std::string> hosts;
  // A connection completes in the kernel before accept; a bounded while for it.
  for (int tries = 0; hosts.size() < callers.size() && tries < 100; ++tries) {
    if (const auto connection = listener->accept()) {
      hosts.push_back(connection->peer.host);
      EXPECT_TRUE(connection->peer.text.starts_with(connection->peer.host + ":"));
      EXPECT_FALSE(connection->starved);
      int nodelay = 0;
      socklen_t length = sizeof nodelay;
      ASSERT_EQ(::getsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
      EXPECT_NE(nodelay, 0);
      ::close(connection->fd);
    } else {
      ::usleep(10'000);
    }
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  EXPECT_FALSE(listener->accept());

  listener->close();
  EXPECT_EQ(listener->fd(), -1);
  EXPECT_FALSE(listener->accepting());
  for (const int fd : callers)
    ::close(fd);
}

// Without a host the listener takes callers on every address, IPv4 and
// IPv6 alike, and says it bound them all. Run in a network namespace of its
// own, where loopback is the only interface (and skipped where one cannot
// be made), so that nothing listens beyond this machine.
TEST(Listener, WithoutAHostItListensOnEveryAddressIpv4AndIpv6) {
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    if (::unshare(CLONE_NEWNET) != 0)
      _exit(77);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (::ioctl(s, SIOCGIFFLAGS, &lo) != 0)
      _exit(77);
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0)
      _exit(77);
    std::string error, said;
    auto listener = Listener::open({"", 0}, error);
    if (!listener)
      _exit(1);
    const std::string bound = listener->bound().text;
    said = bound;
    const int port = std::stoi(bound.substr(bound.rfind(':') + 1));
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<std::uint16_t>(port));
    six.sin6_addr = in6addr_loopback;
    const int by_ipv4 = support::connect_loopback(port);
    const int by_ipv6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(by_ipv6, reinterpret_cast<sockaddr*>(&six), sizeof six);
    for (int taken = 0, tries = 0; taken < 2 && tries < 100; ++tries) {
      if (const auto connection = listener->accept()) {
        said += " " + connection->peer.host;
        ::close(connection->fd);
        ++taken;
      } else {
        ::usleep(10'000);
      }
    }
    (void)!::write(result[1], said.data(), said.size());
    _exit(by_ipv4 >= 0 ? 0 : 2);
  }
  ::close(result[1]);
  const std::string said = support::read_line(result[0], std::chrono::seconds(10));
  ::close(result[0]);
  const int status = support::reap(pid, std::chrono::seconds(10));
  if (status == 77)
    GTEST_SKIP() << "no network namespace of its own here";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(said.starts_with("[::]:")) << said;
  EXPECT_TRUE(said.ends_with(" 127.0.0.1 ::1")) << said;
}

TEST(Listener, AnAddressItCannotListenOnIsSaid) {
  std::string error;
  auto first = Listener::open({"127.0.0.1", 0}, error);
  ASSERT_TRUE(first) << error;
  const int port = std::stoi(first->bound().text.substr(10));
  error.clear();
  EXPECT_FALSE(Listener::open({"127.0.0.1", static_cast<std::uint16_t>(port)}, error));
  EXPECT_EQ(error, "Address already in use");
}

}  // namespace
