#pragma once
// What happens in the machine that only observers want to hear of: the
// trace, the pictures, the sound. One typed stream, raised by the machine
// alone; a listener visits the events it cares for and lets the rest pass.
// Adding an event is adding a type here.

#include <cstdint>
#include <string_view>
#include <variant>

#include "machine/vga.hpp"

namespace machine {

class Machine;

// How a run ends; the runner turns this into the process exit status.
enum class EndReason {
  returned,        // the entry routine returned
  exit,            // exit with status
  break_key,       // Ctrl-C or Ctrl-Break, a closed window, a signal
  keys_exhausted,  // a headless key script ran out
};

struct ProgramEnd {
  EndReason reason;
  int status;
  friend bool operator==(const ProgramEnd&, const ProgramEnd&) = default;
};

// The status of the break key, a closed window and an exhausted key script.
inline constexpr int break_status = 130;

// The program is about to start.
struct RunStarted {};
// The program asks for a key (`echo` for a read with echo), once the host
// has pumped its input: before every key read, typed-ahead keys included.
struct KeyWaited {
  bool echo;
};
// The code just handed to the program.
struct KeyTaken {
  std::uint8_t code;
};
// Bytes for a redirected standard output, line feeds already written as
// carriage return and line feed.
struct StandardOutput {
  std::string_view bytes;
};
// A bell through the console output path.
struct Bell {};
// A switch of video mode as the program asked for it (19 or -1), and its
// result (the text rows of the mode now set, 0 when it failed).
struct VideoModeSet {
  int requested;
  int result;
};
// A palette entry completed through the ports (after its blue).
struct DacWritten {
  int index;
  Rgb rgb;
};
// What the speaker plays changed: on or off, or a new pitch while on.
struct SpeakerChanged {
  bool on;
  std::uint16_t divisor;
};
// The program's clock read found a new tick: the screen as it stands is
// what the last tick ended with, before anything of the next is drawn.
struct TickEnded {};
// Mode 19's pixels changed since the last frame and what it shows is about
// to change (a palette write, a mode switch, the end of the run): a picture
// taken now is the frame the program drew.
struct Frame {};
// The program has ended.
struct RunEnded {
  ProgramEnd end;
};

using Event = std::variant<RunStarted, KeyWaited, KeyTaken, StandardOutput, Bell, VideoModeSet,
                           DacWritten, SpeakerChanged, TickEnded, Frame, RunEnded>;

class EventListener {
 public:
  virtual ~EventListener() = default;
  // `m` as it is at the event; a listener only looks.
  virtual void on_event(const Machine& m, const Event& event) = 0;
};

}  // namespace machine
