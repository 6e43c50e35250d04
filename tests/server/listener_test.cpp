// Where the server listens: the address as the command line gives it, the
// listening socket on loopback and the connections it takes, and addresses
// as the log writes them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
// address, then says there is none, without blocking; closed, it takes none.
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
