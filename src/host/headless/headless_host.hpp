#pragma once
// The headless host: keys from a script, the clock it is told to use,
// standard output to the process's own; the trace, the screenshots and the
// sound file listen to the run.

#include <cstdio>
#include <vector>

#include "host/audio/recording.hpp"
#include "host/clocks.hpp"
#include "host/headless/screenshots.hpp"
#include "host/headless/trace.hpp"
#include "host/key_script.hpp"
#include "host/run.hpp"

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
// SIGINT, SIGTERM and SIGHUP end it as the break key does, with their status.
HeadlessEnd run_headless(HeadlessSettings settings, TraceWriter* trace, std::FILE* out,
                         HeadlessRecorders recorders = {});

class HeadlessHost : public Session {
 public:
  // Redirected standard output goes to `out`.
  HeadlessHost(std::vector<ScriptKey> keys, std::FILE* out,
               ClockKind clock = ClockKind::virtual_clock);

  void start(machine::Machine& m) override;
  void finish(machine::Machine& m, const machine::ProgramEnd& end) override;

  void key_wait(machine::Machine& m, bool echo) override;
  void standard_output(machine::Machine& m, std::string_view bytes) override;
  void clock_read(machine::Machine& m) override;

  int key_waits() const { return key_waits_; }

 private:
  std::vector<ScriptKey> keys_;
  std::size_t next_key_ = 0;
  std::FILE* out_;
  ClockDriver clock_;
  int key_waits_ = 0;
};

}  // namespace host
