#pragma once
// The two ways a host drives the machine's time of day.

#include <chrono>
#include <cstdint>

#include "machine/machine.hpp"

namespace host {

// Time stands still while the program draws; when the program reads the
// clock again and would find it unchanged, time moves to the next tick. A run
// is deterministic and takes no wall time waiting, while the readings are
// those a real PC gives.
class VirtualClock {
 public:
  void on_read(machine::Machine& m);

 private:
  std::uint64_t last_read_ = UINT64_MAX;
};

// Ticks from the host's steady clock, which never jumps when the wall clock
// is set. A reading that would repeat the last one sleeps until the next tick
// instead, so a busy wait does not spin a core.
class RealClock {
 public:
  // Sets the machine's time of day to the local time and day.
  void start(machine::Machine& m);
  void on_read(machine::Machine& m);

 private:
  using Steady = std::chrono::steady_clock;
  std::uint64_t ticks_now() const;

  Steady::time_point started_;
  std::uint64_t start_ticks_ = 0;
  std::uint64_t last_read_ = UINT64_MAX;
};

}  // namespace host
