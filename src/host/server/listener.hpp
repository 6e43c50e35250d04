#pragma once
// Where the server listens: the address as the command line gives it, the
// listening socket and the connections it takes, an address as the log
// writes it, and the account the server becomes once its port is bound.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace host::server {

struct ListenAddress {
  std::string host;  // empty: all addresses
  std::uint16_t port = 0;
};

// [HOST:]PORT: "2323", "127.0.0.1:2323", "localhost:23", "[::1]:2323".
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// An address as the log writes it: 127.0.0.1:54012, [::1]:54012; an IPv4
// caller on an IPv6 socket as plain IPv4. `host` alone is what the limits
// of one address count by.
struct Peer {
  std::string host;
  std::string text;
};
Peer peer_of(const sockaddr_storage& address);

// A connection the listener has taken; the descriptor is the taker's.
struct Connection {
  int fd = -1;
  Peer peer;
  // Taken on the descriptor kept in reserve, the process being out of
  // them: the taker can only refuse it, and must close it before the next
  // accept, which takes the reserve back.
  bool starved = false;
};

// Sends `bytes` once, never waiting on a caller who does not read (who then
// loses them), and closes the connection `fd` without resetting it over what
// the caller had sent.
void send_once_and_close(int fd, std::string_view bytes);

// The listening socket, non-blocking, closed with its owner.
class Listener {
 public:
  // Binds and listens; nullopt with `error` set when it cannot.
  static std::optional<Listener> open(const ListenAddress& address, std::string& error);
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  // -1 once closed.
  int fd() const { return fd_; }
  // The address bound, as the log writes it.
  Peer bound() const;
  // Open, and not waiting out a want of descriptors.
  bool accepting() const;
  // The next connection waiting, its segments sent as soon as written (no
  // delay for the peer's acknowledgement of a short one); nullopt when none
  // is. Out of descriptors, the one kept in reserve takes the connection
  // (`starved`) so that it can be told; when even that cannot be had, it
  // waits a moment rather than spin on the connection still waiting.
  std::optional<Connection> accept();
  void close();
  // In a caller's process: the listener's descriptors are none of its own.
  void close_in_child() const;

 private:
  explicit Listener(int fd);

  int fd_;
  int reserve_ = -1;
  std::chrono::steady_clock::time_point paused_until_{};
};

// Becomes `name` and its groups for good; false with `error` set.
bool become_user(const std::string& name, std::string& error);

}  // namespace host::server
