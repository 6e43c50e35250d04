#include "host/wasm/page_session.hpp"

#include <variant>

#include "host/audio/speaker_synth.hpp"

namespace host::wasm {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds min_present_interval{16};

}  // namespace

PageSession::PageSession(PageLink& link, ClockKind clock, std::function<void()> waiting)
    : link_(link), clock_(clock, sleep_until), waiting_(std::move(waiting)) {}

void PageSession::start(machine::Machine& m) {
  clock_.start(m);
  started_ = Steady::now();
  present(m, false);
}

void PageSession::finish(machine::Machine& m, const machine::ProgramEnd&) {
  present(m, false);
}

void PageSession::present(const machine::Machine& m, bool capped) {
  const auto now = Steady::now();
  if (capped && now - last_present_ < min_present_interval)
    return;
  out_.clear();
  encoder_.update(m, std::chrono::duration_cast<milliseconds>(now - started_), out_);
  for (const web::Message& message : out_)
    link_.send(message);
  last_present_ = now;
}

void PageSession::pump(machine::Machine& m, milliseconds wait) {
  // A bounded number of messages a pump: a page that keeps sending cannot
  // hold the program up.
  for (int taken = 0; taken < 64; ++taken) {
    const auto message = link_.receive(taken == 0 ? wait : milliseconds{0});
    if (!message)
      break;
    if (const auto* key = std::get_if<web::KeyMessage>(&*message)) {
      // As on a PC, a key that finds the type-ahead queue full is lost with a beep.
      if (!m.type(key->key))
        link_.send(web::beep_message(audio::full_queue_beep_length));
    } else if (std::holds_alternative<web::BreakMessage>(*message)) {
      m.press_break();
    }
  }
}

void PageSession::key_wait(machine::Machine& m, bool) {
  pump(m, milliseconds{0});
  bool told = false;
  while (!m.end_request()) {
    present(m, false);
    if (!told && waiting_) {
      waiting_();
      told = true;
    }
    if (m.keyboard().has_code())
      break;
    pump(m, until_the_page_sends);
  }
}

void PageSession::clock_read(machine::Machine& m) {
  clock_.on_read(m);
  pump(m, milliseconds{0});
  // On the virtual clock real time says nothing about the machine's, so
  // every change is sent: the frames a real-clock run sends at its ticks.
  if (!m.end_request())
    present(m, clock_.kind() == ClockKind::real);
}

void PageSession::on_event(const machine::Machine& m, const machine::Event& event) {
  if (const auto* change = std::get_if<machine::SpeakerChanged>(&event)) {
    link_.send(web::speaker_message(change->on, change->divisor, m.clock.total_ticks()));
  } else if (std::holds_alternative<machine::Bell>(event)) {
    link_.send(web::beep_message(audio::bell_length));
  }
}

int run_page(ClockKind clock, bool vga_available, std::function<void()> waiting) {
  PageLink link;
  PageSession session(link, clock, std::move(waiting));
  return run(session, {vga_available, true}, {&session}).status;
}

}  // namespace host::wasm
