#pragma once
// The headless trace: one JSON object per line, in the order things happen.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "host/clocks.hpp"
#include "machine/machine.hpp"

namespace host {

using Json = nlohmann::ordered_json;

// The screen as the trace shows it at a key wait and at the exit:
// mode, cells and text, cursor, position, text colour, background.
void add_screen(Json& event, const machine::Machine& machine);

// Mode 19 as `pixels` (320 x 200 palette indices) and `palette` (256 x red,
// green, blue), in hex.
void add_vga_picture(Json& event, const machine::Vga& vga);

// Standard output bytes as a JSON string, one character per byte.
std::string bytes_as_json_text(std::string_view bytes);

class TraceWriter {
 public:
  explicit TraceWriter(std::ostream& out) : out_(out) {}
  // Buffered: what is written reaches the file at the next flush, or when
  // the stream's buffer fills. Once a write has failed the rest is dropped.
  void write(const Json& event);
  // The host flushes at every key wait and at the exit, so a run that is
  // killed leaves every event up to its last key wait.
  void flush();
  // False once anything failed to reach the stream.
  bool ok() const;

 private:
  std::ostream& out_;
};

// The run's events as trace lines, from `start` to `exit`.
class Trace : public machine::EventListener {
 public:
  // `clock` is named in the start event.
  Trace(TraceWriter& writer, ClockKind clock) : writer_(writer), clock_(clock) {}

  void on_event(const machine::Machine& m, const machine::Event& event) override;

 private:
  // One trace line an event; `t` is the millisecond clock as the program
  // would read it now, without moving it.
  Json line(const machine::Machine& m, const machine::RunStarted&);
  Json line(const machine::Machine& m, const machine::KeyWaited& e);
  Json line(const machine::Machine& m, const machine::KeyTaken& e);
  Json line(const machine::Machine& m, const machine::StandardOutput& e);
  Json line(const machine::Machine& m, const machine::Bell&);
  Json line(const machine::Machine& m, const machine::VideoModeSet& e);
  Json line(const machine::Machine& m, const machine::DacWritten& e);
  Json line(const machine::Machine& m, const machine::SpeakerChanged& e);
  Json line(const machine::Machine& m, const machine::TickEnded&);
  Json line(const machine::Machine& m, const machine::Frame&);
  Json line(const machine::Machine& m, const machine::RunEnded& e);

  TraceWriter& writer_;
  ClockKind clock_;
  int key_waits_ = 0;
};

}  // namespace host
