#include "host/web/session.hpp"

#include <algorithm>
#include <variant>

#include "host/audio/speaker_synth.hpp"
#include "host/ending_signals.hpp"
#include "host/exit_status.hpp"

namespace host::web {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds min_present_interval{16};
// How long a key wait sleeps at most between looks at the link. The page
// blinks by itself from the blink clock it was sent, so nothing wakes it sooner.
constexpr milliseconds longest_wait{250};

}  // namespace

WebSession::WebSession(WebLink& link, ClockKind clock, SizeReported on_size)
    : link_(link), clock_(clock), on_size_(std::move(on_size)) {}

std::string WebSession::end_reason() const {
  return link_.open() ? std::string() : link_.end_reason();
}

milliseconds WebSession::blink_clock() const {
  return std::chrono::duration_cast<milliseconds>(Steady::now() - started_);
}

void WebSession::send(const Message& message) {
  if (!link_.open())
    return;
  link_.send(message);
  ++messages_;
  bytes_ += message.size();
}

void WebSession::start(machine::Machine& m) {
  clock_.start(m);
  started_ = Steady::now();
  limits_.restart(started_);
  present(m, false);
}

void WebSession::finish(machine::Machine& m, const machine::ProgramEnd&) {
  in_key_wait_ = false;
  present(m, false);
  if (!size_reported_ && on_size_) {
    size_reported_ = true;
    on_size_(0, 0);
  }
  link_.close(limits_.goodbye());
}

void WebSession::present(const machine::Machine& m, bool capped) {
  if (!link_.open())
    return;
  const auto now = Steady::now();
  if (capped && now - last_present_ < min_present_interval)
    return;
  out_.clear();
  ScreenView view = ScreenView::of(m);
  if (const std::string warning = limits_.warning(in_key_wait_);
      !warning.empty() && view.mode == machine::VideoMode::text) {
    std::copy(view.text.begin(), view.text.end(), warned_.begin());
    put_warning(warned_, warning);
    view.text = std::span<const std::uint8_t, machine::screen_image_bytes>(warned_);
  }
  encoder_.update(view, blink_clock(), out_);
  for (const Message& message : out_)
    send(message);
  last_present_ = now;
}

void WebSession::pump(machine::Machine& m, milliseconds wait) {
  // A bounded number of messages a pump: a page that keeps sending cannot
  // hold the program up.
  for (int taken = 0; taken < 64 && link_.open(); ++taken) {
    const auto message = link_.receive(taken == 0 ? wait : milliseconds{0});
    if (!message)
      break;
    if (!std::holds_alternative<SizeMessage>(*message))
      limits_.input();
    if (const auto* key = std::get_if<KeyMessage>(&*message)) {
      // As on a PC, a key that finds the type-ahead queue full is lost with a beep.
      if (!m.type(key->key))
        send(beep_message(audio::full_queue_beep_length));
    } else if (std::holds_alternative<BreakMessage>(*message)) {
      m.press_break();
    } else if (const auto* size = std::get_if<SizeMessage>(&*message)) {
      if (!size_reported_ && on_size_)
        on_size_(size->width, size->height);
      size_reported_ = true;
    }
  }
  // A closed tab, a failed link or a page that sent what it must not: the
  // caller has gone, as when a modem hangs up.
  if (!link_.open())
    m.request_end({machine::EndReason::break_key, exit_status::hung_up});
}

void WebSession::key_wait(machine::Machine& m, bool) {
  const auto waiting_since = Steady::now();
  in_key_wait_ = true;
  pump(m, milliseconds{0});
  bool told = false;
  // Bounded by the link: a page that has gone ends the wait at the next look.
  for (;;) {
    end_on_signal(m);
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
    pump(m, to_limit < 0 ? longest_wait : std::min(longest_wait, milliseconds{to_limit}));
  }
  in_key_wait_ = false;
}

void WebSession::clock_read(machine::Machine& m) {
  clock_.on_read(m);
  pump(m, milliseconds{0});
  end_on_signal(m);
  if (!m.end_request())
    limits_.check(m, std::nullopt);
  // On the virtual clock real time says nothing about the machine's, so
  // every change is sent: the frames a real-clock run sends at its ticks.
  if (!m.end_request())
    present(m, clock_.kind() == ClockKind::real);
}

void WebSession::on_event(const machine::Machine& m, const machine::Event& event) {
  if (const auto* change = std::get_if<machine::SpeakerChanged>(&event)) {
    send(speaker_message(change->on, change->divisor, m.clock.total_ticks()));
  } else if (std::holds_alternative<machine::Bell>(event)) {
    send(beep_message(audio::bell_length));
  }
}

}  // namespace host::web
