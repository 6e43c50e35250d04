#pragma once
// The drop files a BBS writes for a door: who calls, how they are connected
// and how long they may stay. DOOR32.SYS names a telnet socket the door takes
// over (or a local caller); DOOR.SYS and DORINFO1.DEF mean the caller is on
// the door's standard input and output.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::caller {

// A drop file that cannot be used; the message says why, for the sysop.
struct DropFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class DropFileKind { door32, door_sys, dorinfo };

enum class DoorConnection {
  local,          // DOOR32.SYS comm type 0: the local terminal
  telnet_socket,  // DOOR32.SYS comm type 2: the socket its line 2 names
  stdio,          // DOOR.SYS, DORINFO1.DEF: standard input and output
};

struct DoorCall {
  DropFileKind kind = DropFileKind::door32;
  DoorConnection connection = DoorConnection::local;
  int socket = -1;
  int minutes_left = 0;
};

// The kind of drop file a file name is, whatever its case: DOOR32.SYS,
// DOOR.SYS, DORINFO1.DEF (or DORINFOx.DEF, x a node's digit or letter).
std::optional<DropFileKind> drop_file_kind(std::string_view file_name);

// The call a drop file's text describes; `name` names the file in messages.
// Lines end in LF or CR LF; a Ctrl-Z ends the text.
DoorCall parse_drop_file(DropFileKind kind, std::string_view text, std::string_view name);

// Reads the drop file at `path` (its kind from its name) and, for a telnet
// socket, checks that the descriptor is an open socket.
DoorCall read_drop_file(const std::filesystem::path& path);

// Throws DropFileError unless `fd` is an open socket.
void check_socket(int fd, std::string_view name);

}  // namespace host::caller
