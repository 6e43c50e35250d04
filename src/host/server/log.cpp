/*
 * Appends JSON objects to one descriptor, a line each, and counts those not written whole. A write
 * first ends any fragment the last one left, then notes whether its own was cut. Reopening swaps
 * the file beneath the same descriptor number; the loss count carries on across it.
 */
#include "host/server/log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "host/descriptor_io.hpp"

namespace host::server {

namespace {

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

std::optional<Log> Log::open(const std::string& path, std::string& error) {
  if (path == "-")
    return Log(STDERR_FILENO, "on standard error");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return Log(fd, path);
}

// The log moved from is left with -1, so its destructor closes nothing.
Log::Log(Log&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      lost_(other.lost_),
      cut_short_(other.cut_short_) {}

Log::~Log() {
  if (fd_ >= 0 && fd_ != STDERR_FILENO)
    ::close(fd_);
}

void Log::write(json line) {
  line["time"] = utc_now();
  // Bytes that are not UTF-8 become replacement characters; the default handler would throw.
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // After a line cut short the next begins on a line of its own, so that
  // only the one is spoilt.
  if (cut_short_)
    text.insert(0, 1, '\n');
  const std::size_t written = write_all(fd_, text);
  if (written == text.size()) {
    cut_short_ = false;
    return;
  }
  const int error = errno;
  // After a cut, the text starts with a newline: 1 byte written means just that got out, so the
  // file stands at a line's start. 0 leaves the old fragment open, 2 or more a new one.
  cut_short_ = cut_short_ ? written != 1 : written > 0;
  // The count rises even when standard error is the log.
  if (lost_++ == 0 && fd_ != STDERR_FILENO)
    std::fprintf(stderr, "bmdinfo: cannot write the log %s: %s; its lines are being lost\n",
                 name_.c_str(), std::strerror(error));
}

void Log::reopen() {
  if (fd_ == STDERR_FILENO)
    return;
  const int fd = ::open(name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bmdinfo: cannot reopen the log %s: %s; writing on to the file it was\n",
                 name_.c_str(), std::strerror(errno));
    return;
  }
  // The same descriptor, now the new file's: whoever holds its number
  // writes there.
  ::dup3(fd, fd_, O_CLOEXEC);
  ::close(fd);
}

void Log::say_lost() const {
  if (lost_ == 0)
    return;
  std::fprintf(stderr, "bmdinfo: %ld %s of the log %s %s lost\n", lost_,
               lost_ == 1 ? "line" : "lines", name_.c_str(), lost_ == 1 ? "was" : "were");
}

}  // namespace host::server
