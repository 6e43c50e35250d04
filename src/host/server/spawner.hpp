#pragma once
// A spawner: a process the server keeps beside it to fork its callers'
// processes, so that callers who dial at once are each given theirs on
// whichever core is free, and the server's own loop goes on taking the
// next meanwhile. The server hands it a connection and its report channel
// over a socket; the caller's process is the spawner's child, which it
// signals when the server asks, reaps, and tells the server how it ended.
// What the spawner says of its callers comes in the order it happened, so
// that no process is ever named to the server once its number may have
// gone to another. A spawner is forked as the server starts, from the
// server as it is then, and ends when the server closes its socket or
// dies.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace host::server {

// A caller's process to start, besides its connection and report channel.
struct SpawnOrder {
  // What the server knows the process by.
  std::uint64_t ticket = 0;
  int id = 0;
  bool admitted = false;
  std::string address;
};

// What the spawner tells of a process it was ordered: how it ended, its
// status as waitpid gave it; nullopt when it could not be forked, and the
// caller has been told so, for want of a process or, the spawner out of
// descriptors, of the connection's report channel.
struct SpawnNews {
  std::uint64_t ticket = 0;
  std::optional<int> wait_status;
  bool for_want_of_descriptors = false;
};

class Spawner {
 public:
  // In the spawner's children: runs the caller's process of `order`, whose
  // parent is `parent`, and never returns.
  using RunCaller =
      std::function<void(int fd, int report_fd, const SpawnOrder& order, pid_t parent)>;

  // Forks a spawner. In it, `close_servers` first closes the descriptors of
  // the server's that it came with, but the standard three; `run` runs each
  // caller's process; `no_room` is what a caller is sent whose process
  // cannot be forked. Nullopt when no spawner can be had.
  static std::optional<Spawner> start(const std::function<void()>& close_servers, RunCaller run,
                                      std::string no_room);
  Spawner(Spawner&& other) noexcept;
  Spawner& operator=(Spawner&& other) noexcept;
  // Closes the socket, and ends and reaps the spawner if it has not been.
  ~Spawner();

  // The socket to the spawner, non-blocking; -1 once it is gone.
  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  // Hands `fd` and `report_fd` over for `order`'s process; the server's own
  // descriptors stay its to close. False when the spawner could not take
  // them (gone, or its socket full).
  bool order(int fd, int report_fd, const SpawnOrder& order);
  // Sends `sig` to every caller's process the spawner has, and to those it
  // has been ordered and has not yet forked.
  void signal_all(int sig);
  // Hands each piece of news that has come to `take`; false once the
  // spawner is gone (its socket closed).
  bool read(const std::function<void(const SpawnNews&)>& take);
  // Done with the spawner's socket: what it had is lost.
  void close();
  // The server's wait has heard that the spawner's process has ended.
  void reaped() { pid_ = 0; }

 private:
  Spawner(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  pid_t pid_ = 0;
  int fd_ = -1;
};

}  // namespace host::server
