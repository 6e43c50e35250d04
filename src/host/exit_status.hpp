#pragma once
// The process exit statuses the hosts give, besides the program's own.

#include <csignal>

#include "machine/events.hpp"

namespace host::exit_status {

// A run that ended as it should: the program returned, or a server stopped
// by SIGINT or SIGTERM with its whole log written.
inline constexpr int success = 0;
// A server stopped as it should whose log lost lines on the way.
inline constexpr int log_lost = 1;
// A refused command line or key script, a host that cannot start, an output
// the user asked for that could not be written.
inline constexpr int refused = 2;
// A signal that ends the run: 128 and its number, as a shell reports it.
constexpr int of_signal(int signal) {
  return 128 + signal;
}
inline constexpr int interrupted = of_signal(SIGINT);  // 130, as the break key
inline constexpr int hung_up = of_signal(SIGHUP);      // 129
inline constexpr int terminated = of_signal(SIGTERM);  // 143
// A caller's session that ran past its idle or session time.
inline constexpr int timed_out = 124;
static_assert(interrupted == machine::break_status);

}  // namespace host::exit_status
