#pragma once
// The emulated PC: state and the rules of the hardware, no I/O of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "machine/clock.hpp"
#include "machine/events.hpp"
#include "machine/host.hpp"
#include "machine/keyboard.hpp"
#include "machine/ports.hpp"
#include "machine/speaker.hpp"
#include "machine/text_buffer.hpp"
#include "machine/vga.hpp"

namespace machine {

enum class VideoMode {
  text,  // the 80 x 25 colour text mode the program starts in
  vga,   // mode 19: 320 x 200, 256 colours
};

// The console library's own variables. They live here, in the machine's
// memory, as the run-time library kept them in the program's data segment, so
// that a host can show them (the trace does) without reaching into the console.
struct ConsoleState {
  Position position;  // where the next output text begins, within the window
  std::int16_t text_colour = 7;
  std::int32_t background = 0;
  std::uint8_t attribute = 0x07;  // derived from the two colours
  int window_columns = text_columns;
  int window_rows = text_rows;
};

class Machine {
 public:
  // A machine without a host: key reads take only what is queued.
  Machine();
  explicit Machine(Host& host);

  TextBuffer text;
  // The hardware cursor, where standard output and key echo write.
  Position cursor;
  VideoMode mode = VideoMode::text;
  // Whether the adapter can show mode 19, settled once at start-up.
  bool vga_available = true;
  Vga vga;
  Speaker speaker;
  // The time of day; hosts advance it, the program only reads it.
  Clock clock;
  ConsoleState console;
  // Standard output is the console (its bytes go through the console output
  // path onto the screen) rather than a redirection.
  bool stdout_is_console = false;

  // `listener` hears every event from now on, after those before it.
  void listen(EventListener& listener) { listeners_.push_back(&listener); }
  // Tells every listener. The machine raises its own events; the console
  // raises those of the services it carries out on the machine.
  void raise(const Event& event);

  // The run's first and last events; the last picture of mode 19 comes
  // before the end, if it changed.
  void start_run();
  void end_run(const ProgramEnd& end);

  // Bytes for a redirected standard output: to the host, then the listeners.
  void write_standard_output(std::string_view bytes);

  // The BIOS set-mode service. Into mode 19: every pixel index 0 and the
  // default palette. Into the text mode: blanks in light grey on black, the
  // cursor at row 1, column 1, palette entries 0 to 15 the text colours.
  // False, and nothing changes, when the adapter has no mode 19. The last
  // picture of the mode being left is a frame.
  bool set_mode(VideoMode mode);

  // The five ports the program touches (`ports.hpp`): the palette, timer
  // channel 2 and the speaker. Others read 0xFF and ignore writes.
  std::uint8_t port_read(std::uint16_t port);
  void port_write(std::uint16_t port, std::uint8_t value);

  // The millisecond clock, after letting the host bring the time of day up to date.
  std::int32_t read_clock_ms();

  // A key typed on the keyboard. Ctrl-C is the break key (see
  // `press_break`); any other key waits in the type-ahead queue for the
  // program. False when the queue was full and the key is lost (a PC beeps).
  bool type(Key key);
  // Ctrl-C or Ctrl-Break: the program stops at its next key read or clock
  // read, ahead of every key still waiting, and draws nothing more. Every
  // host types its break keys here, so they all stop alike.
  void press_break();
  const Keyboard& keyboard() const { return keyboard_; }

  // Reads the next key code for the program, letting the host wait and pump
  // first. Empty when the program must end instead (see `end_request`): the
  // break key was pressed, or no key will ever come.
  std::optional<std::uint8_t> read_code(bool echo);

  // Asks for the program to end at its next chance. The first request stands.
  void request_end(ProgramEnd end);
  const std::optional<ProgramEnd>& end_request() const { return end_; }

 private:
  // A frame is due when mode 19 shows pixels not yet framed.
  void frame_if_due();

  Host* host_;
  std::vector<EventListener*> listeners_;
  std::uint64_t framed_pixels_version_ = 0;
  Keyboard keyboard_;
  std::optional<ProgramEnd> end_;
};

}  // namespace machine
