#pragma once
// A caller over telnet: the protocol on a stream. What a session needs of a
// link: keys in, screen bytes out, the caller's window, and whether the
// caller is still there.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/caller/stream.hpp"
#include "host/caller/telnet.hpp"

namespace host::caller {

class TelnetLink {
 public:
  // How long a client has to answer everything the opening asks. A telnet
  // client answers within a round trip: one that has sent nothing at all for
  // `silence_wait_ms`, or whose first bytes are no telnet command (keys from
  // a plain terminal), is taken for one that answers nothing.
  static constexpr int negotiation_wait_ms = 1500;
  static constexpr int silence_wait_ms = 1000;

  // `fd`: the connected socket (or standard input when `out_fd` differs).
  // `negotiate` as for Telnet.
  TelnetLink(int in_fd, int out_fd, bool negotiate, Stream::Limits limits);
  TelnetLink(int fd, bool negotiate) : TelnetLink(fd, fd, negotiate, Stream::Limits{}) {}

  // Sends the opening and waits, up to `wait_ms`, for the client's answers;
  // keys typed meanwhile are kept for `wait_for_input`. False when the
  // caller went away.
  bool negotiate(int wait_ms = negotiation_wait_ms);
  // Waits up to `timeout_ms` (-1: without limit) for the caller and appends
  // the key bytes that came; it may return with none (an option, a window
  // size). False once the caller has gone.
  bool wait_for_input(int timeout_ms, std::string& keys);
  // As the stream's: a descriptor whose readiness ends a wait early.
  void wake_on(int fd) { stream_.wake_on(fd); }
  // Bytes for the caller's screen.
  void write(std::string_view screen);
  // Waits up to `timeout_ms` for what was written to leave.
  bool drain(int timeout_ms) { return stream_.drain(timeout_ms); }

  std::optional<WindowSize> window_size() const { return telnet_.window_size(); }
  bool take_resized() { return telnet_.take_resized(); }
  bool take_overflowed() { return stream_.take_overflowed(); }
  const std::vector<std::string>& terminal_types() const { return telnet_.terminal_types(); }
  // As Telnet's, before `negotiate`.
  void ask_types_until(Telnet::TypesDecide decided) { telnet_.ask_types_until(std::move(decided)); }
  // The client answered everything asked of it.
  bool negotiated() const { return telnet_.settled(); }
  Stream::Gone gone() const { return stream_.gone(); }

 private:
  // Hands the protocol's replies to the stream.
  void pass_output();

  Stream stream_;
  Telnet telnet_;
  std::string wire_;
  std::string out_;
};

}  // namespace host::caller
