/*
 * Reads a whole key script into memory, from a named file or from standard input, through one loop
 * that stops at end of file, at a byte no script may hold, at the size limit or at a read error.
 */
#include "entry/key_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace entry {

namespace {

// A byte that never stands in a key script: a control character other than
// a line break, or one beyond ASCII.
bool never_in_a_script(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20, hence the
  // cast. A tab (0x09) counts as a control character here.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\n' && u != '\r') || u >= 0x7F;
}

std::string cannot_read(const std::string& name, const std::string& why) {
  return "cannot read the key file " + name + ": " + why;
}

KeyFileText read_descriptor(int fd, const std::string& name) {
  KeyFileText out;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Blocks read earlier stay in `script`, so callers must look at `error` first.
      out.error = cannot_read(name, std::strerror(errno));
      return out;
    }
    if (n == 0)
      return out;
    const auto got = static_cast<std::size_t>(n);
    const char* bad = std::find_if(block, block + got, never_in_a_script);
    // Keeps the offending byte for the parser to refuse: for 'a', 'b', 0x00 the offset is 2 and
    // keep is 3.
    const std::size_t keep = static_cast<std::size_t>(bad - block) + (bad != block + got ? 1 : 0);
    // Tested before appending, so the script never outgrows the limit; exactly 16 MB still passes.
    if (out.script.size() + keep > key_file_limit_bytes) {
      out.error = cannot_read(name, "it is longer than " +
                                        std::to_string(key_file_limit_bytes / (1024 * 1024)) +
                                        " MB, the longest key script taken");
      return out;
    }
    out.script.append(block, keep);
    if (bad != block + got)
      return out;
  }
}

}  // namespace

KeyFileText read_key_file(const std::string& name, int standard_input, bool input_closed) {
  if (name == "-") {
    if (input_closed)
      return {{}, cannot_read(name, "standard input is closed")};
    return read_descriptor(standard_input, "- (standard input)");
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {{}, cannot_read(name, std::strerror(errno))};
  KeyFileText text = read_descriptor(fd, name);
  ::close(fd);
  return text;
}

}  // namespace entry
