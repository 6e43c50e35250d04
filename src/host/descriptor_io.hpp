#pragma once
// The habits of every host that writes to and waits on descriptors: all of
// a write, again after a signal; a wait in steps, each a poll of what is
// left of the time, until a deadline; and, through an opening's exchange of
// short messages, what a caller sent acknowledged at once.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string_view>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

// Writes all of `bytes` to `fd`, again after a signal; how many it wrote,
// with errno saying why when that is fewer.
inline std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// What came on the TCP connection `fd` is acknowledged at once, and what
// comes next until our reply goes: a client that holds its next short
// message back for that acknowledgement (Nagle's rule, the default of a
// socket) would wait out the kernel's delayed one, 40 ms, at each step of an
// opening. Called before each wait of one; nothing on any other descriptor.
inline void acknowledge_at_once(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Calls `step(left_ms)` until it returns false or `until` has come. `left_ms`
// is the time left in whole milliseconds, rounded up so that a poll of that
// long reaches the deadline (so at least 1). True when `step` ended the
// wait, false when the time ran out first.
template <class Step>
bool wait_in_steps(std::chrono::steady_clock::time_point until, Step step) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    if (!step(static_cast<int>(left.count())))
      return true;
  }
}

}  // namespace host
