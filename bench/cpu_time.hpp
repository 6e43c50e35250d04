#pragma once
// CPU time, user and system, in seconds, as the benches report it.

#include <sys/resource.h>

inline double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Of this process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
inline double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return cpu_seconds(usage);
}
