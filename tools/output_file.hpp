#pragma once
// How the build's generators write their output: into a .partial file renamed
// over the output only once it is whole, so a failed run leaves the earlier
// output as it was and never a half-written source for the compiler.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tools {

// The .partial beside `out_path`, removed again by `discard_output`.
inline std::filesystem::path partial_of(const std::filesystem::path& out_path) {
  return out_path.string() + ".partial";
}

inline void write_output(const std::filesystem::path& out_path, std::string_view text) {
  const std::filesystem::path partial = partial_of(out_path);
  {
    std::ofstream out(partial, std::ios::binary);
    out << text;
    out.close();
    if (!out)
      throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, out_path);
}

inline void discard_output(const std::filesystem::path& out_path) {
  std::error_code ignored;
  std::filesystem::remove(partial_of(out_path), ignored);
}

}  // namespace tools
