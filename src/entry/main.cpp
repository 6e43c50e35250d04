// bmdinfo: the command line, then the host it chose.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "entry/command_line.hpp"
#include "entry/hosts.hpp"
#include "entry/standard_descriptors.hpp"

int main(int argc, char** argv) {
  // Must stay the first step, before anything can open a file and be given number 0, 1 or 2.
  const entry::ClosedStandardDescriptors closed = entry::open_closed_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // The display check is passed as a function, not called, so the window module is loaded only if
  // the parser asks.
  const entry::ParsedCommandLine parsed =
      entry::parse_command_line(arguments, {.input_closed = closed.input,
                                            .root = ::geteuid() == 0,
                                            .input_terminal = ::isatty(STDIN_FILENO) == 1,
                                            .display_available = entry::display_available});
  // Only an error message gets a line break added here.
  if (!parsed.settings) {
    (parsed.message_is_error ? std::cerr : std::cout)
        << parsed.message << (parsed.message_is_error ? "\n" : "");
    return parsed.status;
  }
  // The host must be a resolved one by now, since the automatic row's run is null.
  return entry::host_of(parsed.settings->host).run(*parsed.settings);
}
