#include "machine/machine.hpp"

namespace machine {

namespace {
Host& no_host() {
  static Host host;
  return host;
}
}  // namespace

Machine::Machine() : host_(&no_host()) {}
Machine::Machine(Host& host) : host_(&host) {}

std::optional<std::uint8_t> Machine::read_code(bool echo) {
  if (end_)
    return std::nullopt;
  host_->key_wait(*this, echo);
  if (end_)
    return std::nullopt;
  const auto read = keyboard.take();
  if (!read) {
    request_end({EndReason::keys_exhausted, break_status});
    return std::nullopt;
  }
  // DOS checks each character read for Ctrl-C and runs its break handling.
  if (!read->second_code && read->code == ctrl_c) {
    request_end({EndReason::break_key, break_status});
    return std::nullopt;
  }
  host_->key_taken(*this, read->code);
  return read->code;
}

void Machine::request_end(ProgramEnd end) {
  if (!end_)
    end_ = end;
}

}  // namespace machine
