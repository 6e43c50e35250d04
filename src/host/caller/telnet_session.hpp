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
  // A caller in code page 437 is asked whether their terminal's palette can
  // be set (for the demo's colours). A link with no way to ask (a stdio
  // door) gets the nearest of the sixteen colours.
  bool ask_palette = true;
};

// How long a code page 437 terminal has to answer the palette question.
inline constexpr int palette_answer_wait_ms = 400;

// The whole session with the caller on descriptors `in_fd` and `out_fd`;
// returns the exit status (129 when the caller hung up).
int run_telnet(const TelnetSettings& settings, int in_fd = 0, int out_fd = 1);

}  // namespace host::caller
