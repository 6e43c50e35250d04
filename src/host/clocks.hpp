#pragma once
// The two ways a host drives the machine's time of day.

#include <chrono>
#include <cstdint>

#include "machine/machine.hpp"

namespace host {

// Which readings of the clock are the program spinning on it. A busy wait
// reads the clock again and again, but a program that is not waiting reads
// one tick at most twice: the reading that ends one wait and the target of
// the next are taken microseconds apart on a PC and are equal there. So the
// third reading of an unchanged tick is the first one that waits; moving time
// on any earlier would make every wait that follows another a tick too long.
class SpinDetector {
 public:
  // Whether a reading at `tick` is the program spinning.
  bool spinning(std::uint64_t tick) const { return tick == tick_ && reads_ >= 2; }
  // A reading at `tick` was handed to the program.
  void read(std::uint64_t tick);

 private:
  std::uint64_t tick_ = UINT64_MAX;
  int reads_ = 0;
};

// Time stands still while the program draws; when the program spins on an
// unchanged reading, time moves to the next tick. A run is deterministic and
// takes no wall time waiting, while the readings are those a real PC gives.
class VirtualClock {
 public:
  void on_read(machine::Machine& m);

 private:
  SpinDetector spin_;
};

// How a real clock sleeps until its next tick: the thread's own sleep unless
// the host has one (a page in a browser must hand control back to it).
using SleepUntil = void (*)(std::chrono::steady_clock::time_point);

// Ticks from the host's steady clock, which never jumps when the wall clock
// is set. When the program spins on an unchanged reading the host sleeps
// until the next tick instead, so a busy wait does not spin a core.
class RealClock {
 public:
  explicit RealClock(SleepUntil sleep = nullptr) : sleep_(sleep) {}
  // Sets the machine's time of day to the local time and day.
  void start(machine::Machine& m);
  void on_read(machine::Machine& m);

 private:
  using Steady = std::chrono::steady_clock;
  std::uint64_t ticks_now() const;

  SleepUntil sleep_;
  Steady::time_point started_;
  std::uint64_t start_ticks_ = 0;
  SpinDetector spin_;
};

enum class ClockKind { real, virtual_clock };

// The one choice between the two, for every host that offers it.
class ClockDriver {
 public:
  explicit ClockDriver(ClockKind kind, SleepUntil sleep = nullptr) : kind_(kind), real_(sleep) {}
  ClockKind kind() const { return kind_; }
  // The real clock sets the time of day to the local time; the virtual one
  // starts from midnight of day 0, as the machine does.
  void start(machine::Machine& m);
  void on_read(machine::Machine& m);

 private:
  ClockKind kind_;
  RealClock real_;
  VirtualClock virtual_;
};

}  // namespace host
