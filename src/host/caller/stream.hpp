#pragma once
// A caller's bytes on descriptors: a socket, or the standard input and output
// a BBS hands a stdio door. Output waits in a bounded queue and goes out as
// fast as the caller reads it, so a caller who stops reading holds up only
// their own session, and for no longer than the stall limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::caller {

class Stream {
 public:
  struct Limits {
    // Output beyond this is dropped (and said so by `take_overflowed`).
    std::size_t queue_bytes = 1u << 20;
    // Output outstanding this long, not a byte of it taken by the caller:
    // they have stopped reading, and the stream counts as gone. What is
    // outstanding is our queue and, where the kernel says (a TCP socket, a
    // pipe), what it holds that the caller has not taken (for TCP: not
    // acknowledged), so that the rule holds whatever the buffers on the way.
    std::int64_t stall_ms = 60'000;
  };
  enum class Gone { no, hangup, stalled };

  // Takes neither descriptor over: they stay open. The output descriptor is
  // made non-blocking while the stream lives.
  Stream(int in_fd, int out_fd, Limits limits);
  Stream(int in_fd, int out_fd) : Stream(in_fd, out_fd, Limits{}) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Waits up to `timeout_ms` (-1: without limit) for bytes from the caller,
  // writing queued output meanwhile, and appends what came to `bytes`. False
  // once the caller has gone (`gone` says how).
  bool wait_for_input(int timeout_ms, std::string& bytes);
  // Queues `bytes` and writes what the caller takes at once.
  void write(std::string_view bytes);
  // Waits up to `timeout_ms` for the queue to empty; true when it did.
  bool drain(int timeout_ms);
  // A descriptor (a self-pipe) whose readiness ends a wait for input early,
  // its bytes read away: what woke the wait is for the waiter to look at.
  void wake_on(int fd) { wake_fd_ = fd; }
  // Output was dropped since the last call: what the caller sees is unknown.
  bool take_overflowed();
  Gone gone() const { return gone_; }
  int in_fd() const { return in_fd_; }
  std::size_t queued() const { return queue_.size() - sent_; }
  // What the caller has not taken yet: the queue and what the kernel holds
  // for them, as last looked at.
  std::size_t outstanding() const { return queued() + unread_; }

 private:
  using Clock = std::chrono::steady_clock;
  // One wait of up to `timeout_ms` for input (when `read`) and for room to
  // write; false when the caller has gone.
  bool poll_once(int timeout_ms, bool read, std::string* bytes);
  void flush();
  void check_stalled();
  // How much of what the kernel took from us the caller has not taken
  // (0 where the kernel does not say); more taken than at the last look is
  // progress.
  std::size_t kernel_unread() const;
  void look_at_caller();

  int in_fd_;
  int out_fd_;
  int wake_fd_ = -1;
  Limits limits_;
  bool out_is_socket_ = false;
  enum class Counted { no, tcp, pipe };
  Counted counted_ = Counted::no;
  // Bytes the kernel took from us, and of them the caller has taken.
  std::uint64_t written_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t unread_ = 0;
  int out_flags_ = -1;
  std::string queue_;
  std::size_t sent_ = 0;
  bool overflowed_ = false;
  Clock::time_point last_progress_{};
  Gone gone_ = Gone::no;
};

}  // namespace host::caller
