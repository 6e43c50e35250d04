#include "host/terminal/terminal_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/program.hpp"

namespace host::terminal {

namespace {

constexpr auto min_present_interval = std::chrono::milliseconds(16);
constexpr std::string_view bell_byte = "\a";

bool is_break_key(const machine::Key& key) {
  return key.code_count() == 1 && key.code(0) == machine::ctrl_c;
}

}  // namespace

TerminalHost::TerminalHost(TerminalIo& io, ColourMode colours, bool virtual_clock)
    : io_(io), colours_(colours), renderer_(colours), virtual_clock_(virtual_clock) {}

std::int64_t TerminalHost::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started_).count();
}

bool TerminalHost::blink_shown() const {
  const std::chrono::duration<double> t = Steady::now() - started_;
  return static_cast<std::int64_t>(t.count() / blink_half_period_s) % 2 == 0;
}

int TerminalHost::ms_to_blink_change() const {
  if (!blinking_)
    return -1;
  const std::chrono::duration<double> t = Steady::now() - started_;
  const double into_half = std::fmod(t.count(), blink_half_period_s);
  return static_cast<int>((blink_half_period_s - into_half) * 1000.0) + 1;
}

void TerminalHost::start(machine::Machine& m) {
  if (!virtual_clock_)
    clock_.start(m);
  size_ = io_.size();
  m.stdout_is_console = io_.stdout_is_terminal();
  present(m, false);
}

void TerminalHost::finish(machine::Machine& m) {
  handle_signals(m);
  if (io_.gone())
    return;
  present(m, false);
  io_.write(leave_sequence(renderer_.leave_cursor()));
}

void TerminalHost::present(machine::Machine& m, bool capped) {
  if (io_.gone())
    return;
  if (m.text.version() != blink_checked_version_ || m.mode != shown_.mode) {
    blinking_ = has_blinking_cells(m);
    blink_checked_version_ = m.text.version();
  }
  const bool vga = m.mode == machine::VideoMode::vga;
  const Shown now{m.text.version(),
                  m.cursor,
                  m.mode,
                  vga ? m.vga.pixels_version() : 0,
                  vga ? m.vga.palette_version() : 0,
                  blinking_ ? blink_shown() : true};
  if (!redraw_ && now == shown_)
    return;
  const auto t = Steady::now();
  if (capped && !redraw_ && t - last_present_ < min_present_interval)
    return;
  if (redraw_)
    renderer_.invalidate();
  io_.write(renderer_.render(compose(m, colours_, now.blink_shown), size_));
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
    io_.write(leave_sequence(renderer_.leave_cursor()));
    io_.suspend();
    redraw_ = true;
  }
  if (r.resized || r.continued) {
    size_ = io_.size();
    redraw_ = true;
  }
}

void TerminalHost::type(machine::Machine& m, machine::Key key, bool busy) {
  // Ctrl-C is the break key. At a key wait it is typed like any key and the
  // read of it ends the program; while the program runs (the demo) it ends
  // the program at once, as Ctrl-Break would on the PC, instead of waiting
  // in the queue for the next key read, or being lost when the queue is full.
  if (is_break_key(key) && busy) {
    m.request_end({machine::EndReason::break_key, machine::break_status});
    return;
  }
  // A full queue loses the key with a beep, as the BIOS does.
  if (!m.keyboard.push(key))
    io_.write(bell_byte);
}

void TerminalHost::pump(machine::Machine& m, int timeout_ms, bool busy) {
  input_.clear();
  if (!io_.wait_for_input(timeout_ms, input_)) {
    // The terminal hung up without a SIGHUP reaching the program.
    io_.mark_gone();
    m.request_end({machine::EndReason::break_key, 129});
    return;
  }
  keys_.clear();
  const std::int64_t now = now_ms();
  for (const char c : input_)
    decoder_.feed(static_cast<std::uint8_t>(c), now, keys_);
  decoder_.expire(now, keys_);
  for (const machine::Key& key : keys_) {
    // Keys typed while the terminal shows the request to enlarge it answer
    // a page the user cannot see: they are dropped, but the break key still
    // ends the program.
    if (renderer_.showing_request() && !is_break_key(key))
      continue;
    type(m, key, busy || renderer_.showing_request());
  }
}

void TerminalHost::key_wait(machine::Machine& m, bool) {
  for (;;) {
    handle_signals(m);
    if (m.end_request())
      return;
    present(m, false);
    if (m.keyboard.has_code())
      return;
    int timeout = ms_to_blink_change();
    if (const auto due = decoder_.deadline()) {
      const int to_escape = static_cast<int>(std::max<std::int64_t>(*due - now_ms(), 0));
      timeout = timeout < 0 ? to_escape : std::min(timeout, to_escape);
    }
    pump(m, timeout, false);
  }
}

void TerminalHost::clock_read(machine::Machine& m) {
  if (virtual_clock_) {
    virtual_.on_read(m);
  } else {
    clock_.on_read(m);
  }
  pump(m, 0, true);
  handle_signals(m);
  // On the virtual clock real time says nothing about the machine's, so
  // every change is drawn: the frames a real-clock run draws at its ticks.
  if (!m.end_request())
    present(m, !virtual_clock_);
}

void TerminalHost::standard_output(machine::Machine&, std::string_view bytes) {
  io_.write_standard_output(bytes);
}

void TerminalHost::bell(machine::Machine& m) {
  handle_signals(m);
  io_.write(bell_byte);
}

int run_terminal(const TerminalSettings& settings) {
  try {
    TerminalIo io;
    TerminalHost host(io, settings.colours, settings.virtual_clock);
    machine::Machine m(host);
    m.vga_available = settings.vga_available;
    host.start(m);
    const machine::ProgramEnd end = app::run_program(m);
    host.finish(m);
    return end.status;
  } catch (const TerminalUnavailable& e) {
    std::fprintf(stderr, "bmdinfo: %s%s; run with --headless\n",
                 settings.no_display ? "no display is available and " : "", e.what());
    return 2;
  }
}

}  // namespace host::terminal
