#include "host/terminal/terminal_host.hpp"

#include <algorithm>
#include <cstdio>

#include "host/exit_status.hpp"
#include "host/terminal/frame.hpp"
#include "host/terminal/terminal_io.hpp"

namespace host::terminal {

namespace {

constexpr std::string_view bell_byte = "\a";

}  // namespace

TerminalHost::TerminalHost(Transport& io, SessionControl& control, OutputProfile profile,
                           KeyForms forms, ClockKind clock)
    : CallerPump(control, clock), io_(io), profile_(profile), renderer_(profile), decoder_(forms) {}

void TerminalHost::start(machine::Machine& m) {
  size_ = io_.size();
  CallerPump::start(m);
}

void TerminalHost::draw(const render::ScreenView& view, bool blink_on, bool redraw) {
  // Only mode 19 sets a code page 437 terminal's colours: whether it can,
  // where the profile does not say so already, is asked of the transport
  // then, not before.
  if (view.mode == machine::VideoMode::vga && profile_.encoding == Encoding::cp437 &&
      !palette_asked_) {
    profile_.settable_palette = profile_.settable_palette || io_.palette_settable();
    palette_asked_ = true;
  }
  if (redraw)
    renderer_.invalidate();
  io_.write(renderer_.render(compose(view, profile_, blink_on), size_));
}

void TerminalHost::farewell(std::string_view goodbye) {
  if (io_.gone())
    return;
  io_.write(renderer_.restore_palette() + leave_sequence(renderer_.leave_cursor(), profile_));
  if (!goodbye.empty())
    io_.write("\r\n" + std::string(goodbye) + "\r\n");
}

void TerminalHost::answer(const SignalRequests& r) {
  if (r.suspend && !io_.gone()) {
    io_.write(renderer_.restore_palette() + leave_sequence(renderer_.leave_cursor(), profile_));
    control().suspend();
    redraw();
  }
  const bool redraw_asked = io_.take_redraw();
  if (r.resized || r.continued || redraw_asked) {
    size_ = io_.size();
    redraw();
  }
}

void TerminalHost::type(machine::Machine& m, machine::Key key) {
  // A full queue loses the key with a beep, as the BIOS does.
  if (!m.type(key))
    io_.write(bell_byte);
}

CallerPump::Input TerminalHost::take_input(machine::Machine& m, int timeout_ms) {
  input_.clear();
  if (!io_.wait_for_input(timeout_ms, input_)) {
    // The terminal hung up without a SIGHUP reaching the program.
    io_.mark_gone();
    return Input::gone;
  }
  keys_.clear();
  const std::int64_t now = elapsed().count();
  for (const char c : input_)
    decoder_.feed(static_cast<std::uint8_t>(c), now, keys_);
  decoder_.expire(now, keys_);
  for (const machine::Key& key : keys_) {
    // Keys typed while the terminal shows the request to enlarge it answer
    // a page the user cannot see: they are dropped, but the break key still
    // ends the program.
    if (renderer_.showing_request() && !key.is_break())
      continue;
    type(m, key);
  }
  // What keeps a caller's line is a key: bytes that make none (telnet's
  // commands are gone already) are no input to the idle limit.
  return keys_.empty() ? Input::none : Input::some;
}

int TerminalHost::input_deadline() const {
  const auto due = decoder_.deadline();
  if (!due)
    return -1;
  return static_cast<int>(std::max<std::int64_t>(*due - elapsed().count(), 0));
}

void TerminalHost::on_event(const machine::Machine&, const machine::Event& event) {
  if (std::holds_alternative<machine::Bell>(event))
    io_.write(bell_byte);
}

int run_terminal(const TerminalSettings& settings) {
  try {
    TerminalIo io;
    TerminalHost host(io, io, OutputProfile::utf8(settings.colours), KeyForms::terminal,
                      settings.clock);
    host.set_limits(settings.limits);
    return run(host, {settings.vga_available, io.stdout_is_terminal()}, {&host}).status;
  } catch (const TerminalUnavailable& e) {
    std::fprintf(stderr, "bmdinfo: %s%s; %.*s\n",
                 settings.no_display ? "no display is available and " : "", e.what(),
                 static_cast<int>(settings.without_terminal.size()),
                 settings.without_terminal.data());
    return exit_status::refused;
  }
}

}  // namespace host::terminal
