#pragma once
// The program for the page it runs in: the machine's screen sent to the page
// as the changes the web encoder finds, the speaker and the bell as their
// messages, and the page's keys typed into the machine, all over the
// PageLink: the same messages --web sends over its WebSocket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/clocks.hpp"
#include "host/run.hpp"
#include "host/wasm/page_link.hpp"
#include "host/web/protocol.hpp"

namespace host::wasm {

class PageSession : public Session, public machine::EventListener {
 public:
  // `waiting` is told at every key wait, once the page has been sent the
  // screen the program waits on.
  PageSession(PageLink& link, ClockKind clock, std::function<void()> waiting = {});

  // The page's first picture, at once.
  void start(machine::Machine& m) override;
  // The last picture.
  void finish(machine::Machine& m, const machine::ProgramEnd& end) override;

  // Sleeps until the page sends something: the page blinks by itself from
  // the blink clock it was sent, so nothing else wakes the program.
  void key_wait(machine::Machine& m, bool echo) override;
  void clock_read(machine::Machine& m) override;
  // The page is the console: nothing is redirected to it.
  void standard_output(machine::Machine&, std::string_view) override {}
  // The speaker's switches, timed by the machine's ticks, and the bell.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

 private:
  using Steady = std::chrono::steady_clock;

  // Sends what changed; `capped`: no more than about 60 times a second.
  void present(const machine::Machine& m, bool capped);
  // Takes the page's messages into the machine, waiting up to `wait` for the first.
  void pump(machine::Machine& m, std::chrono::milliseconds wait);

  PageLink& link_;
  ClockDriver clock_;
  std::function<void()> waiting_;
  web::ScreenEncoder encoder_;
  std::vector<web::Message> out_;
  Steady::time_point started_ = Steady::now();
  Steady::time_point last_present_{};
};

// The whole run in the page; returns the program's exit status.
int run_page(ClockKind clock, bool vga_available, std::function<void()> waiting = {});

}  // namespace host::wasm
