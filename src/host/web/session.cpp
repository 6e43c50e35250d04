#include "host/web/session.hpp"

#include <algorithm>
#include <variant>

#include "host/audio/speaker_synth.hpp"

namespace host::web {

namespace {

using std::chrono::milliseconds;

// How long a wait for the page sleeps at most: the transport's wait is not cut
// short by a signal, so that a signal that ends the session is seen this soon.
constexpr milliseconds longest_wait{250};

}  // namespace

WebSession::WebSession(PageTransport& page, ClockKind clock, SizeReported on_size,
                       SessionControl& control)
    : CallerPump(control, clock), page_(page), on_size_(std::move(on_size)) {}

std::string WebSession::end_reason() const {
  return page_.open() ? std::string() : page_.end_reason();
}

void WebSession::send(const Message& message) {
  if (!page_.open())
    return;
  page_.send(message);
  ++messages_;
  bytes_ += message.size();
}

void WebSession::draw(const render::ScreenView& view, bool, bool) {
  out_.clear();
  encoder_.update(view, elapsed(), out_);
  for (const Message& message : out_)
    send(message);
}

void WebSession::farewell(std::string_view goodbye) {
  if (!size_reported_ && on_size_) {
    size_reported_ = true;
    on_size_(0, 0);
  }
  page_.close(goodbye);
}

CallerPump::Input WebSession::take_input(machine::Machine& m, int timeout_ms) {
  const milliseconds wait =
      timeout_ms < 0 ? longest_wait : std::min(longest_wait, milliseconds{timeout_ms});
  bool input = false;
  // A bounded number of messages a pump: a page that keeps sending cannot
  // hold the program up.
  for (int taken = 0; taken < 64 && page_.open(); ++taken) {
    const auto message = page_.receive(taken == 0 ? wait : milliseconds{0});
    if (!message)
      break;
    if (!std::holds_alternative<SizeMessage>(*message))
      input = true;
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
  if (!page_.open())
    return Input::gone;
  return input ? Input::some : Input::none;
}

void WebSession::on_event(const machine::Machine& m, const machine::Event& event) {
  if (const auto* change = std::get_if<machine::SpeakerChanged>(&event)) {
    send(speaker_message(change->on, change->divisor, m.clock.total_ticks()));
  } else if (std::holds_alternative<machine::Bell>(event)) {
    send(beep_message(audio::bell_length));
  }
}

}  // namespace host::web
