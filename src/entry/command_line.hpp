#pragma once
// The command line of bmdinfo: every option checked here, once, and handed
// on in the types the hosts take.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entry/hosts.hpp"
#include "host/caller/drop_file.hpp"
#include "host/caller/encoding.hpp"
#include "host/clocks.hpp"
#include "host/headless/outputs.hpp"
#include "host/key_script.hpp"
#include "host/render/layout.hpp"
#include "host/server/server.hpp"
#include "host/terminal/colours.hpp"

namespace entry {

// A caller's limits when the command line gives none.
inline constexpr std::chrono::minutes default_idle_minutes{5};
inline constexpr std::chrono::minutes default_session_minutes{30};

// What the command line asks for.
struct Settings {
  // The host that runs: plain bmdinfo's is the one it chose (the window or
  // the terminal), and `host_named` is false then.
  HostKind host = HostKind::automatic;
  bool host_named = true;
  bool vga_available = true;
  // The host's own clock unless --clock says otherwise.
  host::ClockKind clock = host::ClockKind::real;
  // The headless host's keys, read and checked; the files it writes, beside
  // the key file they were read from (which none of them may be).
  std::vector<host::ScriptKey> keys;
  host::OutputPaths outputs;
  bool console_stdout = false;
  bool fullscreen = false;
  // --scale: how the window's picture fills it.
  host::render::Scaling scaling = host::render::Scaling::sharp;
  // --colours; empty for auto, which the terminal reads from its
  // environment and which gives a caller 256 colours.
  std::optional<host::terminal::ColourMode> colours;
  host::caller::EncodingChoice encoding = host::caller::EncodingChoice::automatic;
  // The longest key wait without a key, and the longest session, as given:
  // unset, a caller's host keeps the defaults above and the terminal has
  // no limit.
  std::optional<std::chrono::minutes> idle;
  std::optional<std::chrono::minutes> session;
  // A server's address (without a HOST, the host's own default), limits,
  // log and the account it runs its callers as.
  host::server::ServerSettings server;
  // --ssh: the host key's file; empty: its default place.
  std::optional<std::string> host_key;
  // --door: the call its drop file describes.
  host::caller::DoorCall door;
  // --export DIR.
  std::string export_folder;
};

// The process the command line is read in, as it started.
struct ProcessStart {
  // Standard input was closed: a key file '-' cannot be read.
  bool input_closed = false;
  // Running as root: a server must be told the account to run its callers as.
  bool root = false;
  // Standard input is a terminal: no telnet client is on it.
  bool input_terminal = false;
  // Whether a window can open here, asked only when no host is named;
  // none: no display.
  std::function<bool()> display_available{};
};

// Settings to run with, or an end right away (--help and --version with
// status 0, a refused line with status 2) after printing `message`.
struct ParsedCommandLine {
  std::optional<Settings> settings;
  int status = 0;
  std::string message;
  bool message_is_error = false;
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     const ProcessStart& process = {});

// The text --help prints, for a parser that takes `options` (each by its
// long name, or its short one where it has none). Should one of them be
// missing from the text, it is listed at the end, so that --help never
// hides an option.
std::string help_text(const std::vector<std::string>& options);

}  // namespace entry
