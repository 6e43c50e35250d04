#include "host/caller/stream.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/descriptor_io.hpp"

namespace host::caller {

Stream::Stream(int in_fd, int out_fd, Limits limits)
    : in_fd_(in_fd), out_fd_(out_fd), limits_(limits) {
  struct stat st {};
  out_is_socket_ = fstat(out_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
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
  if (queued() + bytes.size() > limits_.queue_bytes) {
    overflowed_ = true;
    return;
  }
  if (queued() == 0)
    last_progress_ = Clock::now();
  queue_.append(bytes);
  flush();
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
      last_progress_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    gone_ = Gone::hangup;
  }
  if (queued() == 0) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ > limits_.queue_bytes / 2) {
    queue_.erase(0, sent_);
    sent_ = 0;
  }
}

void Stream::check_stalled() {
  if (gone_ == Gone::no && queued() > 0 &&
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
  // While output waits, the wait is cut at the stall limit so that it is seen.
  if (queued() > 0) {
    const auto stuck =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_progress_);
    const auto left = std::max<std::int64_t>(limits_.stall_ms - stuck.count(), 0) + 1;
    timeout_ms = timeout_ms < 0 ? static_cast<int>(left)
                                : static_cast<int>(std::min<std::int64_t>(timeout_ms, left));
  }
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  if (read)
    fds[count++] = {in_fd_, POLLIN, 0};
  if (queued() > 0) {
    if (read && out_fd_ == in_fd_)
      fds[0].events |= POLLOUT;
    else
      fds[count++] = {out_fd_, POLLOUT, 0};
  }
  if (count == 0)
    return true;
  const bool wakeable = read && wake_fd_ >= 0;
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
    if (queued() == 0 || gone_ != Gone::no)
      return false;
    poll_once(left_ms, false, nullptr);
    return true;
  });
  return queued() == 0;
}

}  // namespace host::caller
