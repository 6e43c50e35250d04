#include "host/terminal/terminal_host.hpp"

#include <algorithm>
#include <cstdio>

#include "host/exit_status.hpp"
#include "host/terminal/terminal_io.hpp"

namespace host::terminal {

namespace {

constexpr auto min_present_interval = std::chrono::milliseconds(16);
constexpr std::string_view bell_byte = "\a";

}  // namespace

int ms_to_blink_change(bool blinking, std::chrono::milliseconds elapsed) {
  if (!blinking)
    return -1;
  return static_cast<int>((render::next_blink_switch(elapsed) - elapsed).count());
}

TerminalHost::TerminalHost(Link& io, ColourMode colours, ClockKind clock)
    : TerminalHost(io, OutputProfile::utf8(colours), KeyForms::terminal, clock) {}

TerminalHost::TerminalHost(Link& io, OutputProfile profile, KeyForms forms, ClockKind clock)
    : io_(io), profile_(profile), renderer_(profile), decoder_(forms), clock_(clock) {}

std::chrono::milliseconds TerminalHost::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started_);
}

void TerminalHost::start(machine::Machine& m) {
  clock_.start(m);
  size_ = io_.size();
  present(m, false);
}

void TerminalHost::finish(machine::Machine& m, const machine::ProgramEnd&) {
  handle_signals(m);
  if (io_.gone())
    return;
  present(m, false);
  io_.write(renderer_.restore_palette() + leave_sequence(renderer_.leave_cursor(), profile_));
}

void TerminalHost::present(machine::Machine& m, bool capped) {
  if (io_.gone())
    return;
  if (m.text.version() != blink_checked_version_ || m.mode != shown_.mode) {
    // A code page 437 terminal blinks its cells itself: nothing to wake for.
    blinking_ = profile_.encoding == Encoding::utf8 && has_blinking_cells(m);
    blink_checked_version_ = m.text.version();
  }
  // The terminal blinks its own cursor: only blinking cells need the phase.
  const render::Shown now = render::shown_now(m, !blinking_ || render::blink_shown(elapsed()));
  if (!redraw_ && now == shown_)
    return;
  const auto t = Steady::now();
  if (capped && !redraw_ && t - last_present_ < min_present_interval)
    return;
  if (redraw_)
    renderer_.invalidate();
  io_.write(renderer_.render(compose(m, profile_, now.blink_on), size_));
  shown_ = now;
  redraw_ = false;
  last_present_ = t;
}

void TerminalHost::handle_signals(machine::Machine& m) {
  const SignalRequests r = io_.take_signals();
  if (r.end_status) {
    m.request_end({machine::EndReason::break_key, r.end_status});
    return;
  }
  if (r.suspend && !io_.gone()) {
    io_.write(renderer_.restore_palette() + leave_sequence(renderer_.leave_cursor(), profile_));
    io_.suspend();
    redraw_ = true;
  }
  if (r.resized || r.continued) {
    size_ = io_.size();
    redraw_ = true;
  }
}

void TerminalHost::type(machine::Machine& m, machine::Key key) {
  // A full queue loses the key with a beep, as the BIOS does.
  if (!m.type(key))
    io_.write(bell_byte);
}

void TerminalHost::pump(machine::Machine& m, int timeout_ms) {
  input_.clear();
  if (!io_.wait_for_input(timeout_ms, input_)) {
    // The terminal hung up without a SIGHUP reaching the program.
    io_.mark_gone();
    m.request_end({machine::EndReason::break_key, exit_status::hung_up});
    return;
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
}

void TerminalHost::key_wait(machine::Machine& m, bool) {
  for (;;) {
    handle_signals(m);
    if (m.end_request())
      return;
    present(m, false);
    if (m.keyboard().has_code())
      return;
    int timeout = ms_to_blink_change(blinking_, elapsed());
    if (const auto due = decoder_.deadline()) {
      const int to_escape = static_cast<int>(std::max<std::int64_t>(*due - elapsed().count(), 0));
      timeout = timeout < 0 ? to_escape : std::min(timeout, to_escape);
    }
    pump(m, timeout);
  }
}

void TerminalHost::clock_read(machine::Machine& m) {
  clock_.on_read(m);
  pump(m, 0);
  handle_signals(m);
  // On the virtual clock real time says nothing about the machine's, so
  // every change is drawn: the frames a real-clock run draws at its ticks.
  if (!m.end_request())
    present(m, clock_.kind() == ClockKind::real);
}

void TerminalHost::standard_output(machine::Machine&, std::string_view bytes) {
  io_.write_standard_output(bytes);
}

void TerminalHost::on_event(const machine::Machine&, const machine::Event& event) {
  if (std::holds_alternative<machine::Bell>(event))
    io_.write(bell_byte);
}

int run_terminal(const TerminalSettings& settings) {
  try {
    TerminalIo io;
    TerminalHost host(io, settings.colours, settings.clock);
    return run(host, {settings.vga_available, io.stdout_is_terminal()}, {&host}).status;
  } catch (const TerminalUnavailable& e) {
    std::fprintf(stderr, "bmdinfo: %s%s; run with --headless\n",
                 settings.no_display ? "no display is available and " : "", e.what());
    return exit_status::refused;
  }
}

}  // namespace host::terminal
