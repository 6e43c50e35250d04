#pragma once
// The run sequence every host shares: build the machine, set its options,
// let the host start, run the program, let the host finish.

#include <initializer_list>

#include "machine/machine.hpp"

namespace host {

// A host's side of a run: the services the program waits on, and what the
// host does before the program starts and after it has ended.
class Session : public machine::Host {
 public:
  // The machine is built and its options set; the program has not started.
  virtual void start(machine::Machine&) {}
  // The program has ended and its last events are raised.
  virtual void finish(machine::Machine&, const machine::ProgramEnd&) {}
};

struct MachineOptions {
  // Whether the adapter can show mode 19.
  bool vga_available = true;
  // Standard output is the console rather than a redirection.
  bool stdout_is_console = false;
};

// The whole run on a new machine. `listeners` (nulls are skipped) hear
// every event from the run's start to its end.
machine::ProgramEnd run(Session& session, const MachineOptions& options,
                        std::initializer_list<machine::EventListener*> listeners = {});

}  // namespace host
