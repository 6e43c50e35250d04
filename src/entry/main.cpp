// bmdinfo: the command line, then the host it chose.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "entry/command_line.hpp"
#include "entry/hosts.hpp"
#include "entry/standard_descriptors.hpp"

int main(int argc, char** argv) {
  const entry::ClosedStandardDescriptors closed = entry::open_closed_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const entry::ParsedCommandLine parsed =
      entry::parse_command_line(arguments, {closed.input, ::geteuid() == 0});
  if (!parsed.settings) {
    (parsed.message_is_error ? std::cerr : std::cout)
        << parsed.message << (parsed.message_is_error ? "\n" : "");
    return parsed.status;
  }
  return entry::host_of(parsed.settings->host).run(*parsed.settings);
}
