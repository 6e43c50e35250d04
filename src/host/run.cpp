/*
 * Runs the program once on a new machine. Listeners are attached before the session starts, and
 * the run is ended before the session finishes, so both see a complete sequence of events.
 */
#include "host/run.hpp"

#include "app/program.hpp"

namespace host {

machine::ProgramEnd run(Session& session, const MachineOptions& options,
                        std::initializer_list<machine::EventListener*> listeners) {
  machine::Machine m(session);
  m.vga_available = options.vga_available;
  m.stdout_is_console = options.stdout_is_console;
  for (machine::EventListener* listener : listeners) {
    if (listener)
      m.listen(*listener);
  }
  session.start(m);
  m.start_run();
  const machine::ProgramEnd end = app::run_program(m);
  m.end_run(end);
  session.finish(m, end);
  return end;
}

}  // namespace host
