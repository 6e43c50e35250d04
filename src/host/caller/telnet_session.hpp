#pragma once
// One caller over telnet on standard input and output (inetd, systemd socket
// activation, socat): the terminal session over the telnet link, in the
// encoding the caller's terminal reads.

#include "host/caller/encoding.hpp"
#include "host/clocks.hpp"
#include "host/terminal/colours.hpp"

namespace host::caller {

struct TelnetSettings {
  EncodingChoice encoding = EncodingChoice::automatic;
  // The colours of a caller in UTF-8.
  terminal::ColourMode colours = terminal::ColourMode::indexed_256;
  bool vga_available = true;
  ClockKind clock = ClockKind::real;
};

// The whole session with the caller on descriptors `in_fd` and `out_fd`;
// returns the exit status (129 when the caller hung up).
int run_telnet(const TelnetSettings& settings, int in_fd = 0, int out_fd = 1);

}  // namespace host::caller
