// The SSH server's side of the handshake fed what a client could send: the
// bytes go down one end of a socket pair, closed after them, into a caller's
// link on the other end with the server's own algorithms and a fixed host
// key, as a connection's process takes them. Whatever they are (a version
// line or none, key exchanges well formed or not, a real client's first
// flight cut anywhere), the handshake must end, neither crashing nor
// waiting past its deadline, and never hand over a session to a client that
// cannot have finished the key exchange.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <libssh/libssh.h>

#include "host/caller/stream.hpp"
#include "host/ssh/ssh_link.hpp"

namespace {

using host::ssh::ServerSide;
using host::ssh::SshLink;

// A key for fuzzing alone, never a server's.
constexpr const char* fuzz_host_key =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACC9v/CKh6enpIUd69OlpPV2ph6YLMFA4Ow+0U7gAuRfBAAAAJCOyItqjsiL\n"
    "agAAAAtzc2gtZWQyNTUxOQAAACC9v/CKh6enpIUd69OlpPV2ph6YLMFA4Ow+0U7gAuRfBA\n"
    "AAAEBiz2tyOIbBblMVmHtEOfalSPaQD2CG8hao/tlDeJnUmb2/8IqHp6ekhR3r06Wk9Xam\n"
    "HpgswUDg7D7RTuAC5F8EAAAADGJtZGluZm8gZnV6egE=\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

// More than a socket pair holds unread is cut: the server reads as it goes,
// but this side writes everything before it starts.
constexpr std::size_t max_input = 64 * 1024;

void require(bool ok) {
  if (!ok)
    std::abort();
}

const ServerSide& server_side() {
  static const std::unique_ptr<ServerSide> side = [] {
    ssh_key key = nullptr;
    require(ssh_pki_import_privkey_base64(fuzz_host_key, nullptr, nullptr, nullptr, &key) ==
            SSH_OK);
    std::string error;
    auto made = ServerSide::make(host::ssh::Key(key), error);
    require(made != nullptr);
    return made;
  }();
  return *side;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ServerSide& side = server_side();
  int ends[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  int buffer = static_cast<int>(2 * max_input);
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const std::size_t n = size < max_input ? size : max_input;
  std::size_t sent = 0;
  while (sent < n) {
    const ssize_t w = ::send(ends[1], data + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w <= 0)
      break;
    sent += static_cast<std::size_t>(w);
  }
  ::shutdown(ends[1], SHUT_WR);
  {
    // The link takes its end over.
    SshLink link(side, ends[0], host::caller::Stream::Limits{});
    const auto start = std::chrono::steady_clock::now();
    const SshLink::Opening opened = link.open(start + std::chrono::seconds(2));
    // Nothing the client wrote past the key exchange could be read: its
    // keys came from no exchange that finished.
    require(opened != SshLink::Opening::session);
    require(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
    link.close(0);
  }
  ::close(ends[1]);
  return 0;
}
