#pragma once
// The headless host: keys from a script, the trace, standard output to the
// process's own.

#include <cstdio>
#include <optional>
#include <vector>

#include "host/audio/recording.hpp"
#include "host/clocks.hpp"
#include "host/headless/screenshots.hpp"
#include "host/headless/trace.hpp"
#include "host/key_script.hpp"
#include "machine/machine.hpp"

namespace host {

// What a headless run is given besides its trace and standard output.
struct HeadlessSettings {
  std::vector<ScriptKey> keys;
  bool vga_available = true;
  bool console_stdout = false;
  bool real_clock = false;
};

// What a run records besides its trace; each may be null.
struct HeadlessRecorders {
  ScreenshotWriter* screenshots = nullptr;
  // The speaker's sound, timed by the machine's clock.
  audio::SpeakerRecording* sound = nullptr;
};

// How a run ended, and how many times the program asked for a key.
struct HeadlessEnd : machine::ProgramEnd {
  int key_waits = 0;
};

// A whole run: start event, the program, exit event. `trace` may be null.
HeadlessEnd run_headless(HeadlessSettings settings, TraceWriter* trace, std::FILE* out,
                         HeadlessRecorders recorders = {});

class HeadlessHost : public machine::Host {
 public:
  // `trace` may be null (no --trace). Redirected standard output goes to `out`.
  HeadlessHost(std::vector<ScriptKey> keys, TraceWriter* trace, std::FILE* out,
               bool real_clock = false, HeadlessRecorders recorders = {});

  void start(machine::Machine& m);
  void finish(machine::Machine& m, const machine::ProgramEnd& end);

  void key_wait(machine::Machine& m, bool echo) override;
  void key_taken(machine::Machine& m, std::uint8_t code) override;
  void standard_output(machine::Machine& m, std::string_view bytes) override;
  void bell(machine::Machine& m) override;
  void clock_read(machine::Machine& m) override;
  void frame_boundary(machine::Machine& m) override;
  void video_mode_set(machine::Machine& m, int requested, int result) override;
  void dac_written(machine::Machine& m, int index, machine::Rgb rgb) override;
  void speaker_changed(machine::Machine& m, bool on, std::uint16_t divisor) override;

  int key_waits() const { return key_waits_; }

 private:
  void emit(Json event);
  // A screenshot of mode 19 if its pixels or palette changed since the last.
  void picture_if_changed(machine::Machine& m);
  // The millisecond clock as the program would read it now.
  int now_ms(const machine::Machine& m) const;

  std::vector<ScriptKey> keys_;
  std::size_t next_key_ = 0;
  TraceWriter* trace_;
  std::FILE* out_;
  HeadlessRecorders recorders_;
  int key_waits_ = 0;
  bool real_clock_;
  VirtualClock virtual_clock_;
  RealClock real_clock_driver_;
  std::uint64_t framed_pixels_version_ = 0;
  std::uint64_t pictured_pixels_version_ = 0;
  std::uint64_t pictured_palette_version_ = 0;
};

}  // namespace host
