#pragma once
// What a shell command writes on its standard output, read to its end, and
// how it ended.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace support {

struct CommandOutput {
  std::string out;
  // Its exit status; -1 when it could not be started or a signal ended it.
  int status = -1;
};

inline CommandOutput command_output(const std::string& command) {
  CommandOutput r;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    r.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace support
