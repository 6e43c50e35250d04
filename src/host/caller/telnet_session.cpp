/*
 * Takes a caller from a connected descriptor to the end of the session, whose status is returned.
 * Where a telnet client has still to be negotiated with, the order is fixed: the rule for asking
 * terminal types is set, the opening is exchanged, and then the encoding is chosen from the types
 * reported. A door skips the opening, either because it was done before or because there is no
 * telnet layer. A door's local caller leaves this path altogether for the terminal host.
 */
#include "host/caller/telnet_session.hpp"

#include <algorithm>
#include <chrono>

#include <unistd.h>

#include "host/caller/caller_session.hpp"
#include "host/caller/telnet_link.hpp"
#include "host/exit_status.hpp"

namespace host::caller {

namespace {

// The terminal types are asked for as far as they decide anything.
void ask_types_as_needed(TelnetLink& link, const TelnetSettings& settings) {
  // The link keeps this callback beyond the return of this function, so it holds its own copy of
  // the encoding choice and no reference to `settings`.
  link.ask_types_until([choice = settings.encoding](const std::vector<std::string>& types) {
    return terminal_types_decided(choice, types);
  });
}

}  // namespace

int run_telnet(const TelnetSettings& settings, int in_fd, int out_fd) {
  const CallerSignals signals;
  TelnetLink link(in_fd, out_fd, true, stream_limits(settings));
  ask_types_as_needed(link, settings);
  // False means the caller left during the opening, so no session is started.
  if (!link.negotiate())
    return exit_status::hung_up;
  return run_session(settings, signals, link,
                     choose_encoding(settings.encoding, link.terminal_types()), settings.session)
      .status;
}

int serve_telnet_call(const TelnetSettings& settings, server::Call& call) {
  const CallerSignals signals;
  TelnetLink link(call.socket(), call.socket(), true, stream_limits(settings));
  ask_types_as_needed(link, settings);
  if (!link.negotiate()) {
    call.ending("hangup");
    return exit_status::hung_up;
  }
  const Encoding encoding = choose_encoding(settings.encoding, link.terminal_types());
  // Empty when the client reported no window; the log then gets the size of the program's own
  // page.
  const auto window = link.window_size();
  call.started(terminal_name(settings.encoding, link.terminal_types()), encoding_name(encoding),
               window ? window->columns : terminal::page_columns,
               window ? window->rows : terminal::page_rows);
  const SessionEnd end = run_session(settings, signals, link, encoding, settings.session);
  // An empty reason is not passed on to the call.
  if (!end.reason.empty())
    call.ending(end.reason);
  return end.status;
}

int run_door(const TelnetSettings& settings, const DoorCall& door) {
  // The smaller limit wins: with the default 30 minutes, a door with 10 left gets 10 and one with
  // 45 left gets 30. The type is spelled out because the two durations differ in unit and
  // `std::min` needs one type.
  const std::chrono::milliseconds session = std::min<std::chrono::milliseconds>(
      settings.session, std::chrono::minutes(door.minutes_left));
  if (door.connection == DoorConnection::local) {
    terminal::TerminalSettings local;
    local.colours = settings.colours;
    local.vga_available = settings.vga_available;
    local.clock = settings.clock;
    local.limits = {settings.idle, session};
    local.without_terminal =
        "DOOR32.SYS with comm type 0 puts the caller at the terminal the door is started in: "
        "start it in one, or have the BBS write comm type 2 with the caller's socket";
    return terminal::run_terminal(local);
  }
  const CallerSignals signals;
  if (door.connection == DoorConnection::telnet_socket) {
    // The BBS has negotiated already: the link only answers.
    TelnetLink link(door.socket, door.socket, false, stream_limits(settings));
    // No opening was sent and no answers were awaited, so the setting has to carry the choice of
    // encoding here.
    return run_session(settings, signals, link,
                       choose_encoding(settings.encoding, link.terminal_types()), session)
        .status;
  }
  // A stdio door: the BBS carries the telnet; the caller's bytes are as they
  // come, and no terminal type can be asked.
  Stream stream(STDIN_FILENO, STDOUT_FILENO, stream_limits(settings));
  return run_session(settings, signals, stream, choose_encoding(settings.encoding, {}), session)
      .status;
}

}  // namespace host::caller
