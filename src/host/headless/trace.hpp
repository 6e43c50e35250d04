#pragma once
// The headless trace: one JSON object per line, in the order things happen.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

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

}  // namespace host
