#pragma once
// What /proc says of a server's processes, as the benches report it: a
// process's memory (PSS) and the children it has.

#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

// Proportional set size of a process, in kB, from /proc; -1 when unknown.
inline long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:"))
      return std::stol(line.substr(4));
  }
  return -1;
}

inline std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;)
    children.push_back(child);
  return children;
}
