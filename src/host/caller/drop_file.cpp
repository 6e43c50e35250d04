#include "host/caller/drop_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::caller {

namespace {

constexpr std::size_t max_drop_file_bytes = 1u << 20;

// Where each kind keeps what a door needs, counted from 1, and how many
// lines it must have to hold them all.
struct Layout {
  const char* file;
  std::size_t lines_needed;
  std::size_t minutes_line;
  std::size_t emulation_line;
};
constexpr Layout door32_layout{"DOOR32.SYS", 11, 9, 10};
constexpr Layout door_sys_layout{"DOOR.SYS", 20, 19, 20};
constexpr Layout dorinfo_layout{"DORINFO1.DEF", 13, 12, 10};

constexpr const Layout& layout_of(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::door32:
      return door32_layout;
    case DropFileKind::door_sys:
      return door_sys_layout;
    case DropFileKind::dorinfo:
      break;
  }
  return dorinfo_layout;
}

std::string upper(std::string_view s) {
  std::string u(s);
  std::transform(u.begin(), u.end(), u.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  if (const auto eof = text.find('\x1a'); eof != std::string_view::npos)
    text = text.substr(0, eof);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(trimmed(text.substr(0, end)));
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

class Reader {
 public:
  Reader(std::string_view text, std::string_view name, const Layout& layout)
      : lines_(lines_of(text)), name_(name) {
    if (lines_.size() < layout.lines_needed)
      throw DropFileError(std::string(name_) + " is cut short: " + layout.file + " has " +
                          std::to_string(layout.lines_needed) + " lines, this one " +
                          std::to_string(lines_.size()));
  }

  std::string_view line(std::size_t n) const { return lines_[n - 1]; }

  int number(std::size_t n, const char* what, int lowest) const {
    const std::string_view s = line(n);
    int value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || value < lowest)
      throw DropFileError("line " + std::to_string(n) + " of " + std::string(name_) + " (" + what +
                          ") is not " + (lowest == 0 ? "a number of 0 or more" : "a number") +
                          ": \"" + std::string(s) + "\"");
    return value;
  }

 private:
  std::vector<std::string_view> lines_;
  std::string_view name_;
};

}  // namespace

std::optional<DropFileKind> drop_file_kind(std::string_view file_name) {
  const std::string name = upper(file_name);
  if (name == "DOOR32.SYS")
    return DropFileKind::door32;
  if (name == "DOOR.SYS")
    return DropFileKind::door_sys;
  if (name.size() == 12 && name.starts_with("DORINFO") && name.ends_with(".DEF") &&
      std::isalnum(static_cast<unsigned char>(name[7])))
    return DropFileKind::dorinfo;
  return std::nullopt;
}

DoorCall parse_drop_file(DropFileKind kind, std::string_view text, std::string_view name) {
  const Layout& layout = layout_of(kind);
  const Reader r(text, name, layout);
  DoorCall call;
  call.kind = kind;
  call.minutes_left = r.number(layout.minutes_line, "minutes left", 0);
  switch (kind) {
    case DropFileKind::door32: {
      const int comm_type = r.number(1, "comm type", 0);
      if (comm_type == 1)
        throw DropFileError(std::string(name) +
                            " is for a serial line (comm type 1); this door runs over telnet "
                            "(comm type 2) or locally (0)");
      if (comm_type > 2)
        throw DropFileError("line 1 of " + std::string(name) + " (comm type) is " +
                            std::to_string(comm_type) + "; a door knows 0 (local) and 2 (telnet)");
      call.connection = comm_type == 0 ? DoorConnection::local : DoorConnection::telnet_socket;
      if (comm_type == 2)
        call.socket = r.number(2, "socket descriptor", 0);
      // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics. Every caller gets the
      // same escapes whatever it says, but a line that is no number marks a
      // file written wrong.
      r.number(layout.emulation_line, "emulation", 0);
      break;
    }
    case DropFileKind::door_sys: {
      // The file must reach its graphics line (GR, NG or 7E), which is not read.
      call.connection = DoorConnection::stdio;
      break;
    }
    case DropFileKind::dorinfo:
      call.connection = DoorConnection::stdio;
      // Its graphics line, like DOOR32.SYS's emulation, is only checked.
      r.number(layout.emulation_line, "graphics", -1);
      break;
  }
  return call;
}

void check_socket(int fd, std::string_view name) {
  const std::string names =
      std::string(name) + " names descriptor " + std::to_string(fd) + ", which is ";
  struct stat st {};
  if (fstat(fd, &st) != 0)
    throw DropFileError(names + "not open");
  if (!S_ISSOCK(st.st_mode))
    throw DropFileError(names + "open but not a socket");
  // The caller's connection: a stream, connected, not a socket that waits
  // for connections.
  const auto option = [&](int which) {
    int value = -1;
    socklen_t length = sizeof value;
    return getsockopt(fd, SOL_SOCKET, which, &value, &length) == 0 ? value : -1;
  };
  if (option(SO_TYPE) != SOCK_STREAM)
    throw DropFileError(names + "a socket but not a stream (a datagram socket?), not a caller's");
  if (option(SO_ACCEPTCONN) != 0)
    throw DropFileError(names + "a listening socket, not a caller's connection");
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    throw DropFileError(names + "a socket connected to no caller");
}

DoorCall read_drop_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  const auto kind = drop_file_kind(path.filename().string());
  if (!kind)
    throw DropFileError(name +
                        " is not a drop file this door reads: DOOR32.SYS, DOOR.SYS or "
                        "DORINFO1.DEF");
  // Read and closed before the socket is looked at, so that the file's own
  // descriptor is never taken for the one it names.
  std::string text;
  {
    // Without waiting for a writer where the name is a FIFO, which no BBS
    // writes: a drop file is a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      throw DropFileError(name + " cannot be read: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      const char* what = S_ISFIFO(st.st_mode)  ? "a FIFO"
                         : S_ISDIR(st.st_mode) ? "a folder"
                                               : "a device";
      throw DropFileError(name + " cannot be read: it is " + what +
                          ", and a BBS writes its drop file as a file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buffer[4096];
    ssize_t n = 0;
    // A drop file is a few hundred bytes; a megabyte is not one.
    while (text.size() < max_drop_file_bytes && (n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    const int read_error = n < 0 ? errno : 0;
    ::close(fd);
    if (read_error != 0)
      throw DropFileError(name + " cannot be read: " + std::strerror(read_error));
  }
  DoorCall call = parse_drop_file(*kind, text, name);
  if (call.connection == DoorConnection::telnet_socket)
    check_socket(call.socket, name);
  return call;
}

}  // namespace host::caller
