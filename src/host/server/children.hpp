#pragma once
// The server's children: one process for each connection it takes (the
// first of a turn of its loop forked by the server, those with it by its
// spawners, side by side), the limits they are held to (callers at once,
// and from one address; for a server whose connections are not all
// callers, the connections that are none), what they report, and how each
// ended, in the log.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "host/server/admission.hpp"
#include "host/server/listener.hpp"
#include "host/server/log.hpp"
#include "host/server/server.hpp"
#include "host/server/spawner.hpp"

namespace host::server {

// Connections counted in all and by their address, for the limits of each.
class AddressCount {
 public:
  // One more from `host` (`change` 1), or one fewer (-1).
  void add(const std::string& host, int change);
  int all() const { return all_; }
  int from(const std::string& host) const;

 private:
  int all_ = 0;
  std::map<std::string, int> by_address_;
};

class Children {
 public:
  // `listener`'s socket and `log`'s file are closed in every child.
  // `hangup_ignored`: the server came with SIGHUP ignored (nohup), which
  // its callers' sessions are handed as it came.
  Children(const ServerSettings& settings, const CallerFunction& serve_caller,
           const Listener& listener, Log& log, bool hangup_ignored);

  // Keeps `count` spawners beside the server, which fork the processes of
  // the connections `take` is given. Without one (none could be had, or
  // they are gone, or full), the server forks each itself.
  void start_spawners(int count);
  // A new turn of the server's loop, after a wait: its first connection
  // is forked by the server itself.
  void new_turn() { forked_this_turn_ = false; }

  // A connection just taken: given a process of its own, which runs
  // `serve_caller`, or refused under the limits; a caller asks for their
  // line as `ask_for_line` says.
  void take(const Connection& connection);
  // What a caller who asked for a line is answered: nullptr, and the line
  // is theirs; else the reason of the refusal and the message that tells
  // them.
  using LineAnswer = std::function<void(const char* reason, const std::string& message)>;
  // A caller from `host` asks for a line under the limits of callers, and
  // is answered at once while one is free. One over the limits is held a
  // moment first, since a line may be coming free (a caller who has hung
  // up counts until their process has ended), and answered when one does
  // or when the moment is over; no more are held than there are lines.
  // The children that have ended are reaped before the limits are counted.
  void ask_for_line(const std::string& host, LineAnswer answer);
  // A caller a front end has been given a line for, given a process of its
  // own, which runs `serve` with no descriptor of the server's open but the
  // standard three: the connection's and its report channel's only.
  void take_caller(int fd, const Peer& peer, const CallerFunction& serve);
  // Whether one more connection that is no caller (yet), on `fd` from
  // `peer`, would be over `limits`, those that are counted in `others`:
  // then it is refused, told so, and logged with the limit's reason.
  bool refuse_over(const OtherLimits& limits, const AddressCount& others, int fd, const Peer& peer);
  // Sends `message` once, framed by the settings' refusal, closes `fd` and
  // logs the refusal with `reason`.
  void refuse(int fd, const Peer& peer, const char* reason, const std::string& message);
  void log_refused(const Peer& peer, const char* reason);
  // What a connection that cannot be served for want of descriptors or
  // processes is told, and the refusal that tells it: framed as the server
  // started, so that nothing need be made when nothing can be had.
  static const std::string& no_room_message();
  void refuse_for_want(int fd, const Peer& peer, const char* reason);

  // When the earliest held caller is to be refused; nullopt when none is held.
  std::optional<std::chrono::steady_clock::time_point> next_refusal() const;
  // Refuses the held callers whose moment is over.
  void refuse_late();
  // The report channels and the spawners' sockets to wait on, added to `fds`.
  void watch(std::vector<pollfd>& fds) const;
  // The same, each with its child's process, which names it for as long as
  // it is open (a descriptor's number may come again for another).
  std::vector<std::pair<pid_t, int>> channels() const;
  // Called each time a child has been given its process (and its channel),
  // and each time a caller is held for a line: where a loop that watches
  // the channels each on its own, and wakes for the held callers' moments,
  // learns of them.
  void on_change(std::function<void()> changed) { changed_ = std::move(changed); }
  // Reads the report channel or spawner's socket `fd`, which has something
  // to say.
  void read_reports(int fd);
  // Waits for the children that have ended, and hears of those the
  // spawners have seen end, and logs how; the callers held for the lines
  // they left are taken.
  void reap();
  // Asks every session to end (SIGTERM); those left when the grace is over
  // are killed by `kill_late`.
  void stop();
  void kill_late();
  bool stopping() const { return stopping_; }
  bool empty() const { return children_.empty(); }

  // How long a caller over the limits waits for a line to come free.
  static constexpr std::chrono::milliseconds line_wait{250};

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    std::string host;
    // The held caller's connection, closed in every child and at the stop;
    // -1 for one a front end holds.
    int fd = -1;
    Clock::time_point until;
    LineAnswer answer;
  };
  struct Child {
    // 0 for one a spawner forked, which it knows by `ticket`.
    pid_t pid = 0;
    std::uint64_t ticket = 0;
    int spawner = -1;
    int id = 0;
    Peer peer;
    // A caller, counted under the limits of callers and logged; else a
    // connection that has not (yet) asked to be one.
    bool admitted = false;
    ReportReader reports;
    Clock::time_point started;
    bool logged_start = false;
    std::string reason;
  };

  // What of the server's a child's process finds open as it starts, and
  // closes: the server's own descriptors; every one but its call's; none
  // (a spawner has closed them).
  enum class Inherited { servers, everything, nothing };
  // `bare`: the child keeps none of the server's descriptors.
  void spawn(int fd, const Peer& peer, bool admitted, const CallerFunction& serve, bool bare);
  // A child given its process (`pid`, or 0 and the number of the `spawner`
  // that forks it), counted and watched from now on.
  void add_child(pid_t pid, int spawner, int id, const Peer& peer, bool admitted, int server_end);
  // Hands the connection to a spawner; false when none could take it.
  bool hand_to_spawner(int fd, int call_end, int server_end, int id, const Peer& peer,
                       bool admitted);
  // Hears what spawner `index` has said; false once it is gone.
  bool read_spawner(std::size_t index);
  // A spawner gone: the callers it had have lost their processes with it.
  void lose_spawner(std::size_t index);
  // The child that `ticket` names; the end when it has ended.
  std::vector<Child>::iterator find(std::uint64_t ticket);
  // The end of `child`, its process ended with `wait_status`, logged.
  void end(std::vector<Child>::iterator child, int wait_status);
  void close_servers_descriptors() const;
  void signal_all(int sig);
  // `ask_for_line` for a caller whose connection `fd` is the server's own.
  void hold(const std::string& host, int fd, LineAnswer answer);
  // Why a caller from `host` cannot be admitted now (nullptr: they can),
  // and the message that tells them.
  const char* over_limit(const std::string& host, std::string& message) const;
  // Gives the held callers, oldest first, the lines that are free.
  void take_held();
  [[noreturn]] void run_child(int fd, int id, const std::string& address, int report_fd,
                              bool admitted, pid_t parent, const CallerFunction& serve,
                              Inherited inherited);
  void send_refusal(int fd, const Peer& peer, const char* reason, const std::string& bytes);
  void take_report(Child& child, const Report& report);
  void admit(Child& child);
  void count(const Child& child, int change);
  void log_start(Child& child, const SessionStart& start);

  const ServerSettings& settings_;
  const CallerFunction& serve_caller_;
  const Listener& listener_;
  Log& log_;
  const std::string no_room_refusal_;
  std::function<void()> changed_;
  const bool hangup_ignored_;
  std::vector<Child> children_;
  std::vector<Spawner> spawners_;
  std::size_t next_spawner_ = 0;
  std::uint64_t next_ticket_ = 1;
  bool forked_this_turn_ = false;
  std::deque<Held> held_;
  // Callers, and connections that are no caller.
  AddressCount callers_;
  AddressCount others_;
  int next_id_ = 1;
  bool stopping_ = false;
  Clock::time_point stop_deadline_{};
  bool killed_ = false;
};

}  // namespace host::server
