#pragma once
// Reading a --keys-file: a file, or standard input for '-'.

#include <cstddef>
#include <string>

namespace entry {

// The longest key file read; a script beyond it is refused, not read on.
inline constexpr std::size_t key_file_limit_bytes = 16 * 1024 * 1024;

struct KeyFileText {
  std::string script;
  // Empty when the file was read; else what went wrong, naming the file.
  std::string error;
};

// Reads `name` ('-': descriptor `standard_input`, which is closed when
// `input_closed`). Reading stops after a byte that no key script may hold,
// so /dev/zero or a binary file is refused at its first byte by the parser.
KeyFileText read_key_file(const std::string& name, int standard_input = 0,
                          bool input_closed = false);

}  // namespace entry
