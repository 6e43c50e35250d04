#include "host/terminal/terminal_host.hpp"

#include <algorithm>
#include <cstdio>

#include "host/exit_status.hpp"
#include "host/terminal/terminal_io.hpp"

namespace host::terminal {

namespace {

constexpr auto min_present_interval = std::chrono::milliseconds(16);
constexpr std::string_view bell_byte = "\a";

// The earlier of two timeouts in milliseconds, -1 meaning none.
int earlier(int a, int b) {
  if (a < 0)
    return b;
  return b < 0 ? a : std::min(a, b);
}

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
  in_key_wait_ = false;
  present(m, false);
  io_.write(renderer_.restore_palette() + leave_sequence(renderer_.leave_cursor(), profile_));
  if (const std::string_view goodbye = limits_.goodbye(); !goodbye.empty())
    io_.write("\r\n" + std::string(goodbye) + "\r\n");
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
  std::string warning = limits_.warning(in_key_wait_);
  if (!redraw_ && now == shown_ && warning == warning_shown_)
    return;
  const auto t = Steady::now();
  if (capped && !redraw_ && t - last_present_ < min_present_interval)
    return;
  if (redraw_)
    renderer_.invalidate();
  Frame frame = compose(m, profile_, now.blink_on);
  if (!warning.empty()) {
    // Over the screen, never into the machine's text: the page is as the
    // program drew it once the warning goes.
    const bool cp437 = profile_.encoding == Encoding::cp437;
    const auto colour = [&](std::uint8_t index) {
      return cp437 ? TermColour{index} : text_term_colour(index, profile_.colours);
    };
    const TermColour foreground = colour(warning_attribute & 0x0F);
    const TermColour background = colour(warning_attribute >> 4);
    warning.resize(page_columns, ' ');
    for (int column = 1; column <= page_columns; ++column) {
      const char c = warning[static_cast<std::size_t>(column - 1)];
      frame.at(page_rows, column) = Cell{static_cast<char32_t>(c),     foreground, background, 1,
                                         static_cast<std::uint8_t>(c), false};
    }
    warning.erase(warning.find_last_not_of(' ') + 1);
  }
  io_.write(renderer_.render(frame, size_));
  warning_shown_ = std::move(warning);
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
  if (!input_.empty())
    limits_.input();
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
  const auto waiting_since = Steady::now();
  in_key_wait_ = true;
  for (;;) {
    handle_signals(m);
    const int to_limit = m.end_request() ? -1 : limits_.check(m, waiting_since);
    if (m.end_request())
      break;
    present(m, false);
    if (m.keyboard().has_code())
      break;
    int timeout = earlier(ms_to_blink_change(blinking_, elapsed()), to_limit);
    if (const auto due = decoder_.deadline()) {
      const int to_escape = static_cast<int>(std::max<std::int64_t>(*due - elapsed().count(), 0));
      timeout = earlier(timeout, to_escape);
    }
    pump(m, timeout);
  }
  in_key_wait_ = false;
}

void TerminalHost::clock_read(machine::Machine& m) {
  clock_.on_read(m);
  pump(m, 0);
  handle_signals(m);
  if (!m.end_request())
    limits_.check(m, std::nullopt);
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
