#pragma once
// The command line of bmdinfo: every option checked here, once, and handed
// on in the types the hosts take.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "entry/hosts.hpp"
#include "host/caller/drop_file.hpp"
#include "host/caller/encoding.hpp"
#include "host/clocks.hpp"
#include "host/headless/outputs.hpp"
#include "host/key_script.hpp"
#include "host/server/server.hpp"
#include "host/terminal/colours.hpp"

namespace entry {

// What the command line asks for.
struct Settings {
  HostKind host = HostKind::automatic;
  bool vga_available = true;
  // The host's own clock unless --clock says otherwise.
  host::ClockKind clock = host::ClockKind::real;
  // The headless host's keys, read and checked; the files it writes, beside
  // the key file they were read from (which none of them may be).
  std::vector<host::ScriptKey> keys;
  host::OutputPaths outputs;
  bool console_stdout = false;
  bool fullscreen = false;
  // --colours; empty for auto, which the terminal reads from its
  // environment and which gives a caller 256 colours.
  std::optional<host::terminal::ColourMode> colours;
  host::caller::EncodingChoice encoding = host::caller::EncodingChoice::automatic;
  // A caller's longest key wait without a key, and longest session.
  std::chrono::minutes idle{5};
  std::chrono::minutes session{30};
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
