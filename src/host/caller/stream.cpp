/*
 * Queues output for a caller and pushes it through a non-blocking descriptor, while one poll loop
 * serves input, room to write and early wake-ups. A write goes out as far as the kernel takes it,
 * and the rest leaves when a later wait finds room. Before a stall is judged, the kernel's count
 * of unread bytes is compared with what was written, and a rise in bytes taken restarts the clock.
 * Once the stream is marked gone, the first reason stays and further writes are ignored.
 */
#include "host/caller/stream.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/descriptor_io.hpp"

namespace host::caller {

Stream::Stream(int in_fd, int out_fd, Limits limits)
    : in_fd_(in_fd), out_fd_(out_fd), limits_(limits) {
  struct stat st {};
  const bool known = fstat(out_fd_, &st) == 0;
  // If fstat fails, the descriptor is written with plain write and only our own queue counts as
  // outstanding.
  out_is_socket_ = known && S_ISSOCK(st.st_mode);
  if (known && S_ISFIFO(st.st_mode))
    counted_ = Counted::pipe;
  if (out_is_socket_) {
    const auto option = [&](int name) {
      int value = -1;
      socklen_t length = sizeof value;
      return getsockopt(out_fd_, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
    };
    const int domain = option(SO_DOMAIN);
    if ((domain == AF_INET || domain == AF_INET6) && option(SO_PROTOCOL) == IPPROTO_TCP)
      counted_ = Counted::tcp;
  }
  // The old flags are kept for the destructor to put back; -1 means they could not be read, and
  // then neither place changes them.
  out_flags_ = fcntl(out_fd_, F_GETFL);
  if (out_flags_ >= 0)
    fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
}

Stream::~Stream() {
  if (out_flags_ >= 0)
    fcntl(out_fd_, F_SETFL, out_flags_);
}

void Stream::write(std::string_view bytes) {
  if (gone_ != Gone::no || bytes.empty())
    return;
  // A write is dropped whole, never cut: with a limit of 1048576 and 1048000 bytes queued, 576
  // more fit but 577 do not.
  if (queued() + bytes.size() > limits_.queue_bytes) {
    overflowed_ = true;
    return;
  }
  // The stall is counted from the first byte outstanding.
  look_at_caller();
  // Without this restart, a caller who sat idle with nothing outstanding for longer than the limit
  // would count as stalled right after the next write.
  if (outstanding() == 0)
    last_progress_ = Clock::now();
  queue_.append(bytes);
  flush();
}

std::size_t Stream::kernel_unread() const {
  int unread = 0;
  switch (counted_) {
    case Counted::tcp:
      // Sent and not acknowledged, and not sent yet.
      if (ioctl(out_fd_, SIOCOUTQ, &unread) == 0 && unread > 0)
        return static_cast<std::size_t>(unread);
      return 0;
    case Counted::pipe:
      if (ioctl(out_fd_, FIONREAD, &unread) == 0 && unread > 0)
        return static_cast<std::size_t>(unread);
      return 0;
    case Counted::no:
      return 0;
  }
  return 0;
}

void Stream::look_at_caller() {
  // The kernel's count can include bytes this stream did not write; the cap keeps the subtraction
  // below from wrapping.
  unread_ = std::min<std::uint64_t>(kernel_unread(), written_);
  const std::uint64_t taken = written_ - unread_;
  // With 1000 written and 400 unread, 600 are taken. If 500 more are written and 900 are then
  // unread, it is still 600, so our own writing never passes for progress.
  if (taken > taken_) {
    taken_ = taken;
    last_progress_ = Clock::now();
  }
}

void Stream::flush() {
  while (queued() > 0 && gone_ == Gone::no) {
    const char* at = queue_.data() + sent_;
    // A socket's reader gone is an error here, not a SIGPIPE; a pipe's needs
    // the session to ignore SIGPIPE, as a session does.
    const ssize_t n = out_is_socket_ ? ::send(out_fd_, at, queued(), MSG_NOSIGNAL)
                                     : ::write(out_fd_, at, queued());
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // The kernel's buffer is full: the rest stays queued for the next POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    gone_ = Gone::hangup;
  }
  if (queued() == 0) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ > limits_.queue_bytes / 2) {
    // Cutting the front moves all that remains, so it waits until the sent part exceeds half the
    // limit instead of happening on each partial write.
    queue_.erase(0, sent_);
    sent_ = 0;
  }
}

void Stream::check_stalled() {
  look_at_caller();
  if (gone_ == Gone::no && outstanding() > 0 &&
      Clock::now() - last_progress_ >= std::chrono::milliseconds(limits_.stall_ms))
    gone_ = Gone::stalled;
}

bool Stream::take_overflowed() {
  return std::exchange(overflowed_, false);
}

bool Stream::poll_once(int timeout_ms, bool read, std::string* bytes) {
  check_stalled();
  if (gone_ != Gone::no)
    return false;
  // While output is outstanding the caller is looked at again every eighth
  // of the stall limit, and at the limit, so that a stall is seen in time
  // and the caller's last progress is known to that step.
  if (outstanding() > 0) {
    const auto stuck =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_progress_);
    const std::int64_t step = std::max<std::int64_t>(limits_.stall_ms / 8, 1);
    // At a limit of 60000 the step is 7500; after 58000 ms without progress, 2001 remain. The
    // extra millisecond makes up for the rounding down of the elapsed time, so the wait does not
    // end just short of the limit.
    const auto left =
        std::min(std::max<std::int64_t>(limits_.stall_ms - stuck.count(), 0) + 1, step);
    timeout_ms = timeout_ms < 0 ? static_cast<int>(left)
                                : static_cast<int>(std::min<std::int64_t>(timeout_ms, left));
  }
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  if (read)
    fds[count++] = {in_fd_, POLLIN, 0};
  if (queued() > 0) {
    // One socket for both directions shares a single entry, so its events are handled in one pass.
    if (read && out_fd_ == in_fd_)
      fds[0].events |= POLLOUT;
    else
      fds[count++] = {out_fd_, POLLOUT, 0};
  }
  if (count == 0)
    return true;
  const bool wakeable = read && wake_fd_ >= 0;
  // The wake descriptor sits just past the counted entries, which keeps it out of the loop below.
  if (wakeable)
    fds[count] = {wake_fd_, POLLIN, 0};
  const int ready = ::poll(fds.data(), count + (wakeable ? 1 : 0), timeout_ms);
  if (ready < 0)
    return errno == EINTR;
  if (wakeable && (fds[count].revents & POLLIN)) {
    char woken[64];
    [[maybe_unused]] const ssize_t n = ::read(wake_fd_, woken, sizeof woken);
  }
  bool hung_up = false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents & POLLOUT)
      flush();
    // A hangup is read too: bytes still buffered are delivered first, and the end shows as a read
    // of 0.
    if (read && fds[i].fd == in_fd_ && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
      if (n > 0)
        bytes->append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        hung_up = true;
    } else if (fds[i].revents & (POLLERR | POLLNVAL)) {
      hung_up = true;
    }
  }
  if (hung_up && gone_ == Gone::no)
    gone_ = Gone::hangup;
  check_stalled();
  return gone_ == Gone::no;
}

bool Stream::wait_for_input(int timeout_ms, std::string& bytes) {
  return poll_once(timeout_ms, true, &bytes);
}

bool Stream::drain(int timeout_ms) {
  wait_in_steps(Clock::now() + std::chrono::milliseconds(timeout_ms), [&](int left_ms) {
    // Only our queue is waited for, not what the kernel still holds; a caller who has gone ends
    // the wait with bytes left.
    if (queued() == 0 || gone_ != Gone::no)
      return false;
    poll_once(left_ms, false, nullptr);
    return true;
  });
  return queued() == 0;
}

}  // namespace host::caller
