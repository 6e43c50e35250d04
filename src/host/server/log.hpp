#pragma once
// The server's log: JSON Lines, appended to a file or written on standard
// error, one object a line with the time it was written.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace host::server {

// Each line is written in one go, so that lines from the server never
// interleave. A line it cannot write is counted as lost, and said once on
// standard error (unless that is the log), while the server goes on serving:
// a full disk must not cut its callers off.
class Log {
 public:
  using json = nlohmann::ordered_json;

  // Opens `path` for appending, "-" standard error; nullopt with `error`
  // set when it cannot.
  static std::optional<Log> open(const std::string& path, std::string& error);
  Log(Log&& other) noexcept;
  Log& operator=(Log&&) = delete;
  ~Log();

  // Writes `line` with its "time" added.
  void write(json line);
  // Opens the file by its name again (one the log's rotation has moved or
  // deleted starts anew), keeping the descriptor; standard error stays.
  // When it cannot be opened, says so on standard error and writes on to
  // the file it had.
  void reopen();
  int fd() const { return fd_; }
  // The lines that could not be written whole.
  long lost() const { return lost_; }
  // Says on standard error how many lines were lost, when any were.
  void say_lost() const;

 private:
  Log(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_;
  // The file's name (as given, which `reopen` opens), or "on standard error".
  std::string name_;
  long lost_ = 0;
  bool cut_short_ = false;
};

}  // namespace host::server
