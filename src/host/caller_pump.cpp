#include "host/caller_pump.hpp"

#include <optional>

#include "host/exit_status.hpp"

namespace host {

namespace {

constexpr auto min_present_interval = std::chrono::milliseconds(16);

class NoRequests : public SessionControl {
 public:
  SignalRequests take_signals() override { return {}; }
};

}  // namespace

SessionControl& SessionControl::none() {
  static NoRequests none;
  return none;
}

int ms_to_blink_change(bool blinking, std::chrono::milliseconds elapsed) {
  if (!blinking)
    return -1;
  return static_cast<int>((render::next_blink_switch(elapsed) - elapsed).count());
}

CallerPump::CallerPump(SessionControl& control, ClockKind clock)
    : control_(control), clock_(clock) {}

std::chrono::milliseconds CallerPump::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started_);
}

void CallerPump::start(machine::Machine& m) {
  clock_.start(m);
  started_ = Steady::now();
  limits_.restart(started_);
  present(m, false);
}

void CallerPump::finish(machine::Machine& m, const machine::ProgramEnd&) {
  take_requests(m);
  in_key_wait_ = false;
  present(m, false);
  farewell(limits_.goodbye());
}

void CallerPump::present(machine::Machine& m, bool capped) {
  if (gone())
    return;
  render::ScreenView view = render::ScreenView::of(m);
  if (view.text_version != blink_checked_version_ || view.mode != shown_.mode) {
    blinking_ = draws_blink() && render::has_blinking_cells(view);
    blink_checked_version_ = view.text_version;
  }
  const render::Shown now = render::shown_now(view, !blinking_ || render::blink_shown(elapsed()));
  std::string warning = limits_.warning(in_key_wait_);
  if (!redraw_ && now == shown_ && warning == warning_shown_)
    return;
  const auto t = Steady::now();
  if (capped && !redraw_ && t - last_present_ < min_present_interval)
    return;
  // Over the screen, never into the machine's text: the page is as the
  // program drew it once the warning goes.
  if (!warning.empty())
    view = render::with_bottom_line(view, warning, warning_attribute, warned_);
  draw(view, now.blink_on, redraw_);
  warning_shown_ = std::move(warning);
  shown_ = now;
  redraw_ = false;
  last_present_ = t;
}

void CallerPump::take_requests(machine::Machine& m) {
  const SignalRequests r = control_.take_signals();
  if (r.end_status) {
    m.request_end({machine::EndReason::break_key, r.end_status});
    return;
  }
  answer(r);
}

void CallerPump::pump(machine::Machine& m, int timeout_ms) {
  switch (take_input(m, timeout_ms)) {
    case Input::none:
      break;
    case Input::some:
      limits_.input();
      break;
    case Input::gone:
      // A hang-up the far end did not say (no SIGHUP, a closed tab, a
      // failed link): the caller has gone, as when a modem hangs up.
      m.request_end({machine::EndReason::break_key, exit_status::hung_up});
      break;
  }
}

void CallerPump::key_wait(machine::Machine& m, bool) {
  const auto waiting_since = Steady::now();
  in_key_wait_ = true;
  bool told = false;
  // Bounded by the far end: one that has gone ends the wait at the next look.
  for (;;) {
    take_requests(m);
    const int to_limit = m.end_request() ? -1 : limits_.check(m, waiting_since);
    if (m.end_request())
      break;
    present(m, false);
    if (!told) {
      waiting(m);
      told = true;
    }
    if (m.keyboard().has_code())
      break;
    pump(m, earlier(earlier(ms_to_blink_change(blinking_, elapsed()), to_limit), input_deadline()));
  }
  in_key_wait_ = false;
}

void CallerPump::clock_read(machine::Machine& m) {
  clock_.on_read(m);
  pump(m, 0);
  take_requests(m);
  if (!m.end_request())
    limits_.check(m, std::nullopt);
  // On the virtual clock real time says nothing about the machine's, so
  // every change is drawn: the frames a real-clock run draws at its ticks.
  if (!m.end_request())
    present(m, clock_.kind() == ClockKind::real);
}

void CallerPump::standard_output(machine::Machine&, std::string_view bytes) {
  control_.write_standard_output(bytes);
}

}  // namespace host
