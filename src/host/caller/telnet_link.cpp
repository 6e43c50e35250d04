#include "host/caller/telnet_link.hpp"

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
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  pass_output();
  bool here = true;
  wait_in_steps(until, [&](int left_ms) {
    if (telnet_.settled())
      return false;
    wire_.clear();
    here = stream_.wait_for_input(left_ms, wire_);
    if (!here)
      return false;
    telnet_.receive(wire_);
    pass_output();
    return true;
  });
  return here && stream_.gone() == Stream::Gone::no;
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
