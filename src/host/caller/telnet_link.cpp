#include "host/caller/telnet_link.hpp"

#include <chrono>

namespace host::caller {

TelnetLink::TelnetLink(int in_fd, int out_fd, bool negotiate, Stream::Limits limits)
    : stream_(in_fd, out_fd, limits), telnet_(negotiate) {}

void TelnetLink::pass_output() {
  out_.clear();
  telnet_.take_output(out_);
  stream_.write(out_);
}

bool TelnetLink::negotiate(int wait_ms) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  pass_output();
  while (!telnet_.settled()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
      break;
    wire_.clear();
    if (!stream_.wait_for_input(static_cast<int>(left), wire_))
      return false;
    telnet_.receive(wire_);
    pass_output();
  }
  return stream_.gone() == Stream::Gone::no;
}

bool TelnetLink::wait_for_input(int timeout_ms, std::string& keys) {
  const std::size_t before = keys.size();
  telnet_.take_keys(keys);
  if (keys.size() > before)
    return stream_.gone() == Stream::Gone::no;
  wire_.clear();
  const bool here = stream_.wait_for_input(timeout_ms, wire_);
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
