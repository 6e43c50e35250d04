#pragma once
// A caller's session: the terminal session over a caller's connection, in
// the encoding the caller's terminal reads. One caller over telnet on
// standard input and output (inetd, systemd socket activation, socat), one
// caller of the server, and a BBS door.

#include <chrono>
#include <optional>

#include "host/caller/drop_file.hpp"
#include "host/caller/encoding.hpp"
#include "host/clocks.hpp"
#include "host/server/admission.hpp"
#include "host/terminal/colours.hpp"

namespace host::caller {

struct TelnetSettings {
  EncodingChoice encoding = EncodingChoice::automatic;
  // The colours of a caller in UTF-8.
  terminal::ColourMode colours = terminal::ColourMode::indexed_256;
  bool vga_available = true;
  ClockKind clock = ClockKind::real;
  // The longest key wait without a key from the caller, and the longest
  // session (a door's minutes left take the place of the latter when fewer).
  std::chrono::milliseconds idle = std::chrono::minutes(5);
  std::chrono::milliseconds session = std::chrono::minutes(30);
  // Output stuck this long, not a byte of it taken: the caller has stopped
  // reading and the session ends.
  std::chrono::milliseconds stall = std::chrono::minutes(1);
  // A caller in code page 437 is asked whether their terminal's palette can
  // be set (for the demo's colours). A link with no way to ask (a stdio
  // door) gets the nearest of the sixteen colours.
  bool ask_palette = true;
};

// How long a code page 437 terminal has to answer the palette question.
inline constexpr int palette_answer_wait_ms = 400;

// The whole session with the caller on descriptors `in_fd` and `out_fd`;
// returns the exit status (129 when the caller hung up or stopped reading,
// 124 past a time limit).
int run_telnet(const TelnetSettings& settings, int in_fd = 0, int out_fd = 1);

// One caller of the server, on the call's socket: the same session, which
// tells the server's log the caller's terminal and why the session ended.
int serve_telnet_call(const TelnetSettings& settings, server::Call& call);

// A BBS door as the drop file `door` says: on the socket the BBS negotiated
// (the link only answers), in the local terminal, or on standard input and
// output with no telnet layer, in code page 437 with the BBS key forms.
int run_door(const TelnetSettings& settings, const DoorCall& door);

}  // namespace host::caller
