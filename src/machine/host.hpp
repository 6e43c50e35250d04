#pragma once
// The services the program waits on: the one narrow interface through which
// the machine asks the outside world for something. Each host implements
// it; every call has a do-nothing default, so a test can run the machine
// with no host at all. What the machine only reports goes to its listeners
// instead (events.hpp).

#include <string_view>

namespace machine {

class Machine;

class Host {
 public:
  virtual ~Host() = default;

  // The program asks for a key (`echo` for a read with echo); called before
  // every key read, typed-ahead keys included. The host presents the screen,
  // types its input into the machine and returns once the queue holds a
  // code or the machine is to end the program. Returning with the queue
  // still empty ends the run as an exhausted key script.
  virtual void key_wait(Machine&, bool /*echo*/) {}

  // The program reads the clock. The host brings the time of day up to date
  // (a virtual clock moves to the next tick when the program would otherwise
  // spin on an unchanged reading) and may present the screen or pump input.
  virtual void clock_read(Machine&) {}

  // Where bytes for a redirected standard output go, line feeds already
  // written as carriage return and line feed.
  virtual void standard_output(Machine&, std::string_view /*bytes*/) {}
};

}  // namespace machine
