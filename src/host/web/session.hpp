#pragma once
// The program for one browser: the machine's screen sent to the page as the
// changes the encoder finds, the speaker and the bell as their messages, and
// the page's keys typed into the machine, all over one WebLink.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/clocks.hpp"
#include "host/run.hpp"
#include "host/session_limits.hpp"
#include "host/web/protocol.hpp"
#include "host/web/server.hpp"

namespace host::web {

class WebSession : public Session, public machine::EventListener {
 public:
  // Called once, with the page's picture area, when the page first says its size.
  using SizeReported = std::function<void(int width, int height)>;

  explicit WebSession(WebLink& link, ClockKind clock = ClockKind::real, SizeReported on_size = {});

  // The limits of a caller's session (status 124 past either, the goodbye
  // as the reason the page is given when the link closes); the session's
  // clock starts with the program.
  void set_limits(SessionLimits limits) { limits_.set_limits(limits); }
  const LimitWatch& limits() const { return limits_; }

  // The page's first picture, at once.
  void start(machine::Machine& m) override;
  // The last picture, then a normal close if the page is still there.
  void finish(machine::Machine& m, const machine::ProgramEnd& end) override;

  void key_wait(machine::Machine& m, bool echo) override;
  void clock_read(machine::Machine& m) override;
  // The page is the console: nothing is redirected to it.
  void standard_output(machine::Machine&, std::string_view) override {}
  // The speaker's switches, timed by the machine's ticks, and the bell.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

  // Messages sent to the page so far, and their bytes.
  std::uint64_t messages_sent() const { return messages_; }
  std::uint64_t bytes_sent() const { return bytes_; }
  // Why the link ended, once it has ("hangup", "stalled", "refused_message",
  // "closed"); empty while it is open.
  std::string end_reason() const;

 protected:
  // At every key wait, once the page has been sent the screen the program
  // waits on: where a caller notes that the session is waiting for its page.
  virtual void waiting(const machine::Machine&) {}

 private:
  using Steady = std::chrono::steady_clock;

  std::chrono::milliseconds blink_clock() const;
  void send(const Message& message);
  // Sends what changed, with the warning of the time left over the bottom
  // line in a key wait; `capped`: no more than about 60 times a second.
  void present(const machine::Machine& m, bool capped);
  // Takes the page's messages, waiting up to `wait` for the first.
  void pump(machine::Machine& m, std::chrono::milliseconds wait);

  WebLink& link_;
  ClockDriver clock_;
  SizeReported on_size_;
  bool size_reported_ = false;
  ScreenEncoder encoder_;
  LimitWatch limits_;
  bool in_key_wait_ = false;
  // The text screen with the warning over it: the machine's own text is
  // never written.
  std::array<std::uint8_t, machine::screen_image_bytes> warned_{};
  std::vector<Message> out_;
  Steady::time_point started_ = Steady::now();
  Steady::time_point last_present_{};
  std::uint64_t messages_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace host::web
