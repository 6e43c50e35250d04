#pragma once
// The signals that end a run: SIGINT, SIGTERM and SIGHUP end it as the break
// key does, with status 128 and the signal's number, at the host's next look
// (a key wait, a clock read, a wait for input), so that the terminal is
// restored, the last picture sent and a headless trace completed first. One
// rule for every host:
// - when two come, the first decides the status: it is the one that ended
//   the run, and once one has come the handlers stay to the process's end,
//   so a second cannot end it another way;
// - a signal that came in ignored stays ignored (nohup ignores SIGHUP, a
//   shell without job control SIGINT for a command run with '&');
// - the handler only notes the signal and writes a byte to a pipe, so that
//   a host asleep on descriptors can wake at once.

#include <array>
#include <csignal>
#include <optional>

#include "machine/events.hpp"

namespace machine {
class Machine;
}

namespace host {

inline constexpr std::array<int, 3> ending_signals = {SIGINT, SIGTERM, SIGHUP};

// Takes the ending signals for as long as it lives, and gives back the
// actions they had when no ending signal came. One at a time: the handler
// reaches it through process-wide state.
class EndingSignals {
 public:
  EndingSignals();
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // Readable once an ending signal has come, for a host whose wait is on
  // descriptors; whoever waits on it may read its bytes away (what came
  // stays in `ending_signal`). -1 when no pipe could be made.
  int wake_fd() const;
};

// The first ending signal since they were taken; 0 while none has come.
// Safe in a signal handler.
int ending_signal();

// How the run ends for that signal: the break key's end with 128 and its
// number; empty while none has come.
std::optional<machine::ProgramEnd> signal_end();

// Asks `m` to end so once an ending signal has come (an earlier request of
// the machine's stands).
void end_on_signal(machine::Machine& m);

}  // namespace host
