#pragma once
// The bytes a terminal sends for keys, turned into the key presses the
// program reads: characters as the machine types them, and the keys
// without a character as 0 then the BIOS scan code, from the forms xterm,
// VTE, Konsole, rxvt, tmux and the Linux console send. No clock inside: the
// caller says when each byte came and when time has passed.

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/cp437.hpp"
#include "machine/key_codes.hpp"

namespace host::terminal {

// Which terminals' key forms are read. `bbs` adds what BBS terminals send
// (SyncTERM, ANSI-BBS, DoorWay) to the forms of today's terminals, for a
// caller whose terminal reads code page 437: its bytes from 0x80 up are code
// page 437 codes, not UTF-8.
enum class KeyForms : std::uint8_t { terminal, bbs };

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyForms forms = KeyForms::terminal) : forms_(forms) {}

  // An Escape that no further byte follows within this time is the Escape
  // key; a sequence that stops this long is dropped. Long enough for a
  // sequence split over SSH, short enough not to be felt.
  static constexpr std::int64_t escape_timeout_ms = 100;

  // Takes a byte that arrived at `now_ms` and appends the keys it completes.
  void feed(std::uint8_t byte, std::int64_t now_ms, std::vector<machine::Key>& keys);
  // No byte came up to `now_ms`: a lone Escape whose time is up becomes the
  // Escape key, an unfinished sequence is dropped.
  void expire(std::int64_t now_ms, std::vector<machine::Key>& keys);
  // When `expire` will have something to do; empty while nothing waits.
  std::optional<std::int64_t> deadline() const;

  // The decoder's states; public so that its tables can name them.
  enum class State : std::uint8_t {
    ground,
    escape,          // ESC
    escape_escape,   // ESC ESC: a Meta prefix (rxvt) or two Escapes
    csi_start,       // ESC [
    csi,             // ESC [ and parameters
    linux_function,  // ESC [ [ (the Linux console's F1 to F5)
    ss3,             // ESC O, and any modifier digits
    utf8,            // continuation bytes to come
    doorway,         // NUL, then a scan code (BBS forms only)
  };

 private:
  void run(std::uint8_t action, std::uint8_t byte, std::vector<machine::Key>& keys);
  void finish_csi(std::uint8_t final_byte, std::vector<machine::Key>& keys);
  void finish_letter(std::uint8_t final_byte, std::vector<machine::Key>& keys);
  void finish_linux(std::uint8_t final_byte, std::vector<machine::Key>& keys);

  KeyForms forms_;
  State state_ = State::ground;
  std::int64_t last_byte_ms_ = 0;
  // CSI parameters: the first two numbers (a key number, a modifier), how many
  // were given, and whether the sequence is one no key sends.
  std::uint16_t parameters_[2] = {0, 0};
  std::uint8_t parameter_count_ = 0;
  bool foreign_ = false;
  machine::Utf8Decoder utf8_;
};

}  // namespace host::terminal
