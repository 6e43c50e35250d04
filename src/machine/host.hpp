#pragma once
// The one narrow interface through which the machine meets the outside world.
// Each host (headless, terminal, window) implements it; every call has a
// do-nothing default, so a test can run the machine with no host at all.

#include <array>
#include <cstdint>
#include <string_view>

namespace machine {

class Machine;

class Host {
 public:
  virtual ~Host() = default;

  // The program asks for a key (`echo` for a read with echo); called before
  // every key read, typed-ahead keys included. The host presents the screen,
  // pumps its input into the keyboard queue and returns once the queue holds
  // a code or it has asked the machine to end the program. Returning with the
  // queue still empty ends the run as an exhausted key script.
  virtual void key_wait(Machine&, bool /*echo*/) {}
  // The code just handed to the program.
  virtual void key_taken(Machine&, std::uint8_t /*code*/) {}

  // Bytes for a redirected standard output, line feeds already written as
  // carriage return and line feed.
  virtual void standard_output(Machine&, std::string_view /*bytes*/) {}
  // A bell through the console output path.
  virtual void bell(Machine&) {}

  // The program reads the clock. The host brings the time of day up to date
  // (a virtual clock moves to the next tick when the program would otherwise
  // spin on an unchanged reading) and may present the screen or pump input.
  virtual void clock_read(Machine&) {}

  // Called just before a palette port write or a mode switch changes what
  // mode 19 shows: a host that records pictures of mode 19 takes one here if
  // the pixels changed since its last.
  virtual void frame_boundary(Machine&) {}

  // Changes the trace and the presenters want to hear of.
  virtual void video_mode_set(Machine&, int /*requested*/, int /*result*/) {}
  virtual void dac_written(Machine&, int /*index*/, std::array<std::uint8_t, 3> /*rgb*/) {}
  virtual void speaker_changed(Machine&, bool /*on*/, std::uint16_t /*divisor*/) {}
};

}  // namespace machine
