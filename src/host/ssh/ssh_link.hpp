#pragma once
// A caller over SSH, through libssh's server side: the handshake (key
// exchange, authentication, one session channel with its pty and shell),
// then what a caller's session needs of a connection: keys in, screen
// bytes out through a bounded queue, the caller's window, and whether the
// caller is still there. Anyone may log in, by any method and with any name:
// the program is public. Nothing else is offered: every other channel and
// request is refused.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/caller/stream.hpp"
#include "host/caller/telnet.hpp"
#include "host/ssh/host_key.hpp"

struct ssh_bind_struct;

namespace host::ssh {

// The algorithms offered: libssh's own defaults, none of those OpenSSH 9
// has turned off (SHA-1 signatures and key exchanges, CBC ciphers), set
// here so that no configuration file or later default changes them.
namespace algorithms {
inline constexpr const char* key_exchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256";
inline constexpr const char* host_key = "ssh-ed25519";
inline constexpr const char* ciphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";
inline constexpr const char* macs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
// The keys a caller may sign in with (which key, nobody checks).
inline constexpr const char* user_keys =
    "ssh-ed25519,sk-ssh-ed25519@openssh.com,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
    "ecdsa-sha2-nistp256,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";
}  // namespace algorithms

// What every caller's handshake starts from: the host key and the
// algorithms, set up once in the server's process before any fork.
class ServerSide {
 public:
  // Takes the key over; empty with `error` set when libssh refuses it.
  static std::unique_ptr<ServerSide> make(Key key, std::string& error);
  ~ServerSide();
  ServerSide(const ServerSide&) = delete;
  ServerSide& operator=(const ServerSide&) = delete;

  ssh_bind_struct* bind() const { return bind_; }

 private:
  explicit ServerSide(ssh_bind_struct* bind) : bind_(bind) {}
  ssh_bind_struct* bind_;
};

class SshLink {
 public:
  enum class Opening { session, gone, timed_out };
  // A caller's terminal type is kept to this many characters.
  static constexpr std::size_t max_terminal_length = 40;

  // `fd`: the connected socket, which the link takes over.
  SshLink(const ServerSide& server, int fd, caller::Stream::Limits limits);
  ~SshLink();
  SshLink(const SshLink&) = delete;
  SshLink& operator=(const SshLink&) = delete;

  // The handshake, until the caller has a shell on a pty: `session`; the
  // caller gone or the connection broken first: `gone`; `deadline` come
  // first: `timed_out`.
  Opening open(std::chrono::steady_clock::time_point deadline);

  // Waits up to `timeout_ms` (-1: without limit) for the caller, writing
  // queued output meanwhile, and appends the key bytes that came; it may
  // return with none (a window change, a signal). False once the caller has
  // gone.
  bool wait_for_input(int timeout_ms, std::string& keys);
  // A descriptor (a self-pipe) whose readiness ends a wait for input early,
  // its bytes read away: what woke the wait is for the waiter to look at.
  void wake_on(int fd);
  // Bytes for the caller's screen, queued and sent as the channel's window
  // lets them.
  void write(std::string_view screen);
  // Waits up to `timeout_ms` for what was written to leave.
  bool drain(int timeout_ms);
  std::optional<caller::WindowSize> window_size() const;
  bool take_resized();
  bool take_overflowed();
  caller::Stream::Gone gone() const;

  // Ends the session: its status to the client, the channel closed, the
  // connection said goodbye to. `message`, when given, is written first (a
  // refusal).
  void close(int status, std::string_view message = {});

  // What the client said of itself.
  const std::string& terminal() const;
  const std::string& client_version() const;
  const std::string& user() const;
  // The fingerprint of the key it signed in with; empty for other methods.
  const std::string& key() const;

  struct State;

 private:
  // One wait of up to `timeout_ms` for the connection, and what came
  // handled, cut short by the wake descriptor when `wakeable`; false when
  // the connection is broken.
  bool pump(int timeout_ms, bool wakeable = false);
  void flush();
  void check_stalled();
  std::size_t queued() const;

  std::unique_ptr<State> state_;
};

}  // namespace host::ssh
