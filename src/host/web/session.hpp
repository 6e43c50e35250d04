#pragma once
// The program for one browser page: the machine's screen sent to the page as
// the changes the encoder finds, the speaker and the bell as their messages,
// and the page's keys typed into the machine, all over one PageTransport.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/caller_pump.hpp"
#include "host/clocks.hpp"
#include "host/web/page_transport.hpp"
#include "host/web/protocol.hpp"

namespace host::web {

class WebSession : public CallerPump, public machine::EventListener {
 public:
  // Called once, with the page's picture area, when the page first says its size.
  using SizeReported = std::function<void(int width, int height)>;

  // What the process around the session asks comes from `control` (a
  // caller's process: the signals that end it).
  explicit WebSession(PageTransport& page, ClockKind clock = ClockKind::real,
                      SizeReported on_size = {}, SessionControl& control = SessionControl::none());

  // The speaker's switches, timed by the machine's ticks, and the bell.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

  // Messages sent to the page so far, and their bytes.
  std::uint64_t messages_sent() const { return messages_; }
  std::uint64_t bytes_sent() const { return bytes_; }
  // Why the page's transport ended, once it has ("hangup", "stalled", "refused_message",
  // "closed"); empty while it is open.
  std::string end_reason() const;

 private:
  void send(const Message& message);
  bool gone() const override { return !page_.open(); }
  // Sends what changed; the page blinks by itself from the blink clock it was sent.
  void draw(const render::ScreenView& view, bool blink_on, bool redraw) override;
  // Takes the page's messages, waiting for the first.
  Input take_input(machine::Machine& m, int timeout_ms) override;
  // The size reported if the page never said it, then a normal close with
  // the goodbye as its reason, if the page is still there.
  void farewell(std::string_view goodbye) override;

  PageTransport& page_;
  SizeReported on_size_;
  bool size_reported_ = false;
  ScreenEncoder encoder_;
  std::vector<Message> out_;
  std::uint64_t messages_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace host::web
