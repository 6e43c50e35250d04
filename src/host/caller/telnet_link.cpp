/*
 * Joins the telnet protocol state to the descriptor stream: wire bytes are read from the stream
 * and parsed, and the replies and screen bytes this produces are written back. Each step that can
 * make the parser produce output is followed by passing that output on, since the parser does no
 * I/O itself.
 */
#include "host/caller/telnet_link.hpp"

#include <algorithm>
#include <chrono>

#include "host/descriptor_io.hpp"

namespace host::caller {

TelnetLink::TelnetLink(int in_fd, int out_fd, bool negotiate, Stream::Limits limits)
    : stream_(in_fd, out_fd, limits), telnet_(negotiate) {}

void TelnetLink::pass_output() {
  out_.clear();
  telnet_.take_output(out_);
  stream_.write(out_);
}

bool TelnetLink::negotiate(int wait_ms) {
  const auto now = std::chrono::steady_clock::now();
  const auto until = now + std::chrono::milliseconds(wait_ms);
  const auto silent_until = now + std::chrono::milliseconds(std::min(wait_ms, silence_wait_ms));
  // The opening offers were already made when the parser was constructed and must go out before
  // any answer can come.
  pass_output();
  bool here = true;
  bool heard = false;
  wait_in_steps(until, [&](int left_ms) {
    if (telnet_.settled())
      return false;
    if (!heard) {
      // Rounding up keeps a last fraction of a millisecond from ending the wait early.
      const auto silence_left = std::chrono::ceil<std::chrono::milliseconds>(
          silent_until - std::chrono::steady_clock::now());
      if (silence_left.count() <= 0)
        return false;
      left_ms = std::min(left_ms, static_cast<int>(silence_left.count()));
    }
    wire_.clear();
    acknowledge_at_once(stream_.in_fd());
    here = stream_.wait_for_input(left_ms, wire_);
    if (!here)
      return false;
    telnet_.receive(wire_);
    pass_output();
    if (!heard && !wire_.empty()) {
      heard = true;
      // Keys before any answer: a plain terminal, not a telnet client.
      if (wire_.find('\xff') == std::string::npos)
        return false;
    }
    return true;
  });
  return here && stream_.gone() == Stream::Gone::no;
}

bool TelnetLink::wait_for_input(int timeout_ms, std::string& keys) {
  // Keys that arrived during negotiation are handed over first, without waiting on the descriptor
  // for bytes already read.
  const std::size_t before = keys.size();
  telnet_.take_keys(keys);
  if (keys.size() > before)
    return stream_.gone() == Stream::Gone::no;
  wire_.clear();
  const bool here = stream_.wait_for_input(timeout_ms, wire_);
  // Parsed even when the wait reports the caller gone, so keys that came with the hangup still
  // reach the program.
  telnet_.receive(wire_);
  pass_output();
  telnet_.take_keys(keys);
  return here && stream_.gone() == Stream::Gone::no;
}

void TelnetLink::write(std::string_view screen) {
  telnet_.send(screen);
  pass_output();
}

}  // namespace host::caller
