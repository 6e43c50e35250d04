#pragma once
// The command line of bmdinfo.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

enum class HostKind { automatic, window, terminal, headless, telnet, serve, door, web };

struct Options {
  HostKind host = HostKind::automatic;
  bool no_vga = false;
  std::optional<std::string> keys;
  std::optional<std::string> keys_file;
  std::optional<std::string> trace;
  std::optional<std::string> screenshots;
  std::optional<std::string> wav;
  std::string clock = "virtual";
  bool clock_given = false;
  bool console_stdout = false;
  std::string colours = "auto";
  bool colours_given = false;
  bool fullscreen = false;
  // --scale: how the window's picture fills it (sharp, integer).
  std::string scale = "sharp";
  // --encoding: how a caller's terminal reads bytes (auto, cp437, utf8).
  std::string encoding = "auto";
  bool encoding_given = false;
  // --serve [HOST:]PORT and --door FILE: the server's address, the drop file.
  std::optional<std::string> serve;
  std::optional<std::string> door;
  // --web [HOST:]PORT: the web server's address.
  std::optional<std::string> web;
  // The server's limits and log, and the account it runs its callers as.
  int max_callers = 32;
  int max_per_address = 4;
  std::string log = "-";
  std::optional<std::string> user;
  // A caller's longest key wait and longest session.
  int idle_minutes = 5;
  int session_minutes = 30;
  // --export DIR: the pages and the demo as files, from headless runs.
  std::optional<std::string> export_folder;
};

// What the command line asks for: options to run with, or an end right away
// (--help and --version with status 0, a refused line with status 2) after
// printing `message`.
struct ParsedCommandLine {
  std::optional<Options> options;
  int status = 0;
  std::string message;
  bool message_is_error = false;
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// The text --help prints, for a parser that takes `options` (each by its
// long name, or its short one where it has none). Should one of them be
// missing from the text, it is listed at the end, so that --help never
// hides an option.
std::string help_text(const std::vector<std::string>& options);

}  // namespace host
