/*
 * Turns the host that the parsed Settings name into a run and gives back its exit status. A table
 * row pairs each host's option, help text and defaults with a run function, and host_of finds the
 * row by using the kind as an index. The run functions copy what their host needs out of Settings,
 * fill in defaults where the command line gave none, and block until the host is done. The window
 * host is shared by display_available and run_window, so looking for a display and then opening a
 * window loads one module.
 */
#include "entry/hosts.hpp"

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "entry/command_line.hpp"
#include "entry/module.hpp"
#include "entry/window_module.hpp"
#include "host/caller/telnet_session.hpp"
#include "host/display.hpp"
#include "host/exit_status.hpp"
#include "host/export/export.hpp"
#include "host/headless/scripted_run.hpp"
#include "host/ssh/module_entry.hpp"
#include "host/terminal/terminal_host.hpp"
#include "host/web/caller.hpp"

namespace entry {

namespace {

// Returns the status as well as printing, so that a run function can end with `return
// refuse(...)`.
int refuse(const std::string& message) {
  std::cerr << "bmdinfo: " << message << '\n';
  return host::exit_status::refused;
}

// The window host, loaded at most once: by plain bmdinfo's look for a
// display, then for the run. `error` is empty once it is loaded.
struct LoadedWindow {
  WindowModule module;
  std::string error;
  LoadedWindow() { module.load(error); }
};
// The static is built on the first call, not at program start, so a run that never asks for a
// window never loads the module. A failed load is kept too: later calls see the same error and do
// not try again.
const LoadedWindow& window_host() {
  static const LoadedWindow window;
  return window;
}

int run_window(const Settings& s) {
  const LoadedWindow& window = window_host();
  // Checked first because the module would otherwise answer only that it is not loaded, losing the
  // reason why.
  if (!window.error.empty())
    return refuse(window.error);
  std::string error;
  const auto status = window.module.run(s.vga_available, s.fullscreen,
                                        s.scaling == host::render::Scaling::integer, error);
  // An empty status means no window opened and `error` says why; a status that is set, zero or
  // not, is the run's own result.
  return status ? *status : refuse(error);
}

// Keeps "no limit" apart from a limit of zero: unset stays unset, while 5 minutes becomes 300000
// ms. The conversion to the finer unit is exact.
std::optional<std::chrono::milliseconds> limit(std::optional<std::chrono::minutes> minutes) {
  if (!minutes)
    return std::nullopt;
  return *minutes;
}

int run_terminal(const Settings& s) {
  host::terminal::TerminalSettings terminal;
  // The environment is consulted only when --colours gave no mode.
  terminal.colours = s.colours ? *s.colours : host::terminal::choose_colour_mode();
  terminal.vga_available = s.vga_available;
  terminal.clock = s.clock;
  // Plain bmdinfo in the terminal: the display it looked for first.
  terminal.no_display = !s.host_named;
  // No defaults are filled in here, unlike for callers: a limit that was not given stays off.
  terminal.limits = {limit(s.idle), limit(s.session)};
  return host::terminal::run_terminal(terminal);
}

host::caller::TelnetSettings caller_settings(const Settings& s) {
  host::caller::TelnetSettings caller;
  caller.encoding = s.encoding;
  // Auto reads this process's environment, which says nothing of a
  // caller's terminal: 256 colours for them.
  caller.colours = s.colours.value_or(host::terminal::ColourMode::indexed_256);
  caller.vga_available = s.vga_available;
  caller.clock = s.clock;
  // Only an unset limit takes the default, 5 minutes idle and 30 for the session; any value given
  // is passed on as it is.
  caller.idle = s.idle.value_or(default_idle_minutes);
  caller.session = s.session.value_or(default_session_minutes);
  return caller;
}

int run_telnet(const Settings& s) {
  return host::caller::run_telnet(caller_settings(s));
}

int run_headless(const Settings& s) {
  // The last flag is true only for the real clock. This host's row defaults to the virtual one, so
  // it stays false unless --clock asks for real time.
  return host::run_headless_with_outputs(
      {s.keys, s.vga_available, s.console_stdout, s.clock == host::ClockKind::real}, s.outputs);
}

int run_serve(const Settings& s) {
  const host::caller::TelnetSettings session = caller_settings(s);
  // The lambda holds `session` by reference, so it must not be called once run_serve has returned.
  return host::server::run_server(s.server, [&session](host::server::Call& call) {
    return host::caller::serve_telnet_call(session, call);
  });
}

int run_door(const Settings& s) {
  return host::caller::run_door(caller_settings(s), s.door);
}

int run_web(const Settings& s) {
  host::web::WebCallerSettings session;
  session.clock = s.clock;
  session.vga_available = s.vga_available;
  // Idle first, then session. Encoding and colours are not passed on, in line with this row
  // leaving caller_terminal false.
  session.limits = {s.idle.value_or(default_idle_minutes),
                    s.session.value_or(default_session_minutes)};
  return host::web::run_web_server(s.server, session);
}

// The SSH server, from its own module: the other hosts never map libssh.
int run_ssh(const Settings& s) {
  static constexpr ModuleFile file = {.file = host::ssh::module_file,
                                      .name = "the SSH host",
                                      .needs = "--ssh needs libssh: install the package libssh-4"};
  // A local is enough: Module's destructor does not unload, so code the run leaves behind stays
  // mapped.
  Module module;
  std::string error;
  if (!module.load(file, {host::ssh::run_symbol}, error))
    return refuse(error);
  host::ssh::SshSettings ssh;
  ssh.session = caller_settings(s);
  // An empty path stands for the default place of the host key.
  ssh.host_key = s.host_key.value_or("");
  // The symbol was checked by load, so the entry can be called without a null test.
  return module.entry<host::ssh::RunEntry>(host::ssh::run_symbol)(s.server, ssh);
}

int run_export(const Settings& s) {
  std::string error;
  return host::exporting::export_to(s.export_folder, error) ? 0 : refuse(error);
}

using enum HostKind;

// Rows stand in the order of HostKind, and fields left out keep the defaults of Host. The sets are
// bit masks: bit(window) | bit(terminal) is 2 | 4 = 6, and bit(automatic) | bit(headless) is 1 |
// 16 = 17. The automatic row has no run function, so its kind must be replaced by window or
// terminal before dispatch.
constexpr std::array<Host, host_kinds> table = {{
    {.kind = automatic,
     .summary = "a window when a display is available, else the terminal",
     .may_become = bit(window) | bit(terminal)},
    {.kind = window,
     .option = "--window",
     .summary = "in a window",
     .name = "the window",
     .chosen_when = "a display is available",
     .run = run_window},
    {.kind = terminal,
     .option = "--terminal",
     .summary = "in the terminal the program was started from",
     .name = "the terminal",
     .chosen_when = "no display is available",
     .run = run_terminal},
    {.kind = telnet,
     .option = "--telnet",
     .summary = "one caller: telnet on standard input and output\n"
                "(inetd, systemd socket activation, socat)",
     .caller = true,
     .caller_terminal = true,
     .run = run_telnet},
    {.kind = headless,
     .option = "--headless",
     .summary = "no display; keys come from --keys or --keys-file",
     .clock = host::ClockKind::virtual_clock,
     .run = run_headless},
    {.kind = serve,
     .option = "--serve",
     .argument = "[HOST:]PORT",
     .usage_argument = "ADDRESS",
     .summary = "a telnet server, one process per caller (no HOST:\n"
                "all addresses)",
     .caller = true,
     .caller_terminal = true,
     .server = true,
     .default_listen_host = "",
     .example_port = "2323",
     .run = run_serve},
    {.kind = door,
     .option = "--door",
     .argument = "FILE",
     .usage_argument = "FILE",
     .summary = "a BBS door: the caller's connection as the drop file\n"
                "says (DOOR32.SYS: the local terminal or the telnet\n"
                "socket it names; DOOR.SYS, DORINFO1.DEF: the caller\n"
                "on standard input and output)",
     .caller = true,
     .caller_terminal = true,
     .run = run_door},
    // A browser's page is no caller's own terminal: a web server is reached
    // from this machine alone unless HOST says otherwise.
    {.kind = web,
     .option = "--web",
     .argument = "[HOST:]PORT",
     .usage_argument = "ADDRESS",
     .summary = "a web server: the program in a browser page, with its\n"
                "sound, one process per page (no HOST: 127.0.0.1)",
     .caller = true,
     .server = true,
     .default_listen_host = "127.0.0.1",
     .example_port = "8080",
     .run = run_web},
    {.kind = ssh,
     .option = "--ssh",
     .argument = "[HOST:]PORT",
     .usage_argument = "ADDRESS",
     .summary = "an SSH server for anonymous callers, one process per\n"
                "caller (no HOST: all addresses)",
     .caller = true,
     .caller_terminal = true,
     .server = true,
     .default_listen_host = "",
     .example_port = "2222",
     .run = run_ssh},
    // The export runs headless with keys of its own and writes its own files.
    {.kind = export_files,
     .option = "--export",
     .argument = "DIR",
     .stands_in_for = bit(automatic) | bit(headless),
     .run = run_export},
}};

// Also catches a forgotten row: the array has a fixed size, so a missing last row would be filled
// with defaults, whose kind is automatic (0) and not its index.
constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].kind) != i)
      return false;
  }
  return true;
}
static_assert(in_kind_order(), "the table has one row a host, in the order of HostKind");

}  // namespace

std::span<const Host> hosts() {
  return table;
}

// The index is not range checked; it relies on `kind` being a declared enumerator and on the order
// asserted above.
const Host& host_of(HostKind kind) {
  return table[static_cast<std::size_t>(kind)];
}

// The tests run left to right and stop at the first that fails, so SDL is asked only once the
// module has loaded.
bool display_available() {
  // The environment first: without a display named the window host is
  // never loaded.
  return host::named_display().any() && window_host().error.empty() &&
         window_host().module.display_available();
}

}  // namespace entry
