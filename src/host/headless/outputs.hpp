#pragma once
// The headless run's files, checked before any of them is written: no two
// are the same file, none lies where a screenshot goes, and each output is
// opened without truncating it, so that a run refused at a later output
// leaves an earlier one as it was.

#include <ext/stdio_filebuf.h>

#include <optional>
#include <ostream>
#include <string>

namespace host {

struct OutputPaths {
  std::optional<std::string> keys_file;  // '-' is standard input
  std::optional<std::string> trace;
  std::optional<std::string> wav;
  std::optional<std::string> screenshots;  // a folder
};

// What is wrong with the paths, or empty when nothing is: two of them are
// the same file (by device and inode where it exists, else by the path made
// absolute and free of '.', '..' and symbolic links), or a file is in the
// screenshot folder under a picture's name, where the run would remove it or
// write a picture over it. A character device (/dev/null) may be named twice.
// '-' as the key file is compared as the file on `standard_input`.
std::string find_output_clash(const OutputPaths& paths, int standard_input = 0);

// An output file opened for writing without truncating it.
class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  ~PendingOutput();

  // False, with `error` naming the file as `what` ("the trace file"), when
  // it cannot be opened for writing.
  bool open(const std::string& path, const std::string& what, std::string& error);
  // The run goes ahead: a regular file is emptied for it.
  bool commit(std::string& error);
  // The run is refused: the file is closed, and removed if this open made it.
  void discard();
  // The descriptor, for the writer that now owns it.
  int release();

 private:
  std::string path_;
  std::string what_;
  int fd_ = -1;
  bool created_ = false;
};

// A buffered stream over a descriptor it owns.
class DescriptorStream {
 public:
  static constexpr std::size_t buffer_bytes = 1 << 16;
  explicit DescriptorStream(int fd) : buffer_(fd, std::ios::out, buffer_bytes), out_(&buffer_) {}
  std::ostream& stream() { return out_; }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
  std::ostream out_;
};

}  // namespace host
