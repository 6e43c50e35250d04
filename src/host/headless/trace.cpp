/*
 * Turns each machine event into a JSON value and writes it as one line of text. Trace picks the
 * line overload for the event's type, and the screen helpers add the display's contents where an
 * event carries them. TraceWriter then puts the object out field by field, with a short cut for
 * plain strings because the hex fields are long. Trace counts the key waits itself, so each event
 * must be passed to it once and in order.
 */
#include "host/headless/trace.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "machine/cp437.hpp"

namespace host {

namespace {

Json position(machine::Position p) {
  return Json::array({p.row, p.column});
}

// Each byte's two hex digits.
constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
  // The table is built at compile time; byte 0xA7 gives 'a' from the high four bits and '7' from
  // the low four.
  constexpr char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b)
    pairs[b] = {digits[b >> 4], digits[b & 0x0F]};
  return pairs;
}();

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
  // The string has its full length from the start, two digits a byte, so the loop copies pairs
  // into place without growing it.
  std::string out(2 * bytes.size(), '0');
  char* at = out.data();
  for (const std::uint8_t b : bytes) {
    std::memcpy(at, hex_pairs[b].data(), 2);
    at += 2;
  }
  return out;
}

// The screen goes in twice: cells holds the raw bytes in hex, exact to the last attribute, and
// text holds the rows as readable UTF-8. Rows and columns count from 1, as the machine's positions
// do here.
void add_text(Json& event, const machine::Machine& m) {
  event["cells"] = to_hex(m.text.bytes());
  Json rows = Json::array();
  for (int r = 1; r <= machine::text_rows; ++r) {
    std::string row;
    for (int c = 1; c <= machine::text_columns; ++c) {
      machine::append_utf8(row, machine::glyph_of(m.text.character({r, c})));
    }
    rows.push_back(std::move(row));
  }
  event["text"] = std::move(rows);
}

}  // namespace

void add_vga_picture(Json& event, const machine::Vga& vga) {
  event["pixels"] = to_hex(vga.pixels());
  // The entries are laid end to end as red, green and blue, three bytes or six hex digits each, so
  // entry 2 starts at digit 12.
  std::vector<std::uint8_t> palette;
  palette.reserve(3 * vga.palette().size());
  for (const machine::Rgb& rgb : vga.palette()) {
    palette.insert(palette.end(), rgb.begin(), rgb.end());
  }
  event["palette"] = to_hex(palette);
}

void add_screen(Json& event, const machine::Machine& m) {
  if (m.mode == machine::VideoMode::vga) {
    event["mode"] = "vga";
    add_vga_picture(event, m.vga);
  } else {
    event["mode"] = "text";
    add_text(event, m);
  }
  // These fields follow in both modes, so a reader finds the cursor and the console's state
  // without looking at the mode first.
  event["cursor"] = position(m.cursor);
  event["position"] = position(m.console.position);
  event["text_colour"] = m.console.text_colour;
  event["background"] = m.console.background;
}

// Each byte becomes the code point of the same number, so output that isn't valid UTF-8 still fits
// in a JSON string and can be turned back into its bytes. Byte 0xE1 becomes U+00E1, not the CP437
// glyph. The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is
// signed.
std::string bytes_as_json_text(std::string_view bytes) {
  std::string out;
  for (const char b : bytes)
    machine::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

namespace {

// A string JSON writes as it stands: printable ASCII without quote or
// backslash, as the hex fields and names are.
bool written_as_is(std::string_view text) {
  // Without an early exit, and in bytes, the loop runs on many at a time.
  std::uint8_t lowest = 0xFF, highest = 0, quoted = 0;
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    lowest = std::min(lowest, c);
    highest = std::max(highest, c);
    quoted |= static_cast<std::uint8_t>((c == '"') | (c == '\\'));
  }
  // One byte outside 0x20 to 0x7E is enough to fail: a newline pulls lowest down to 0x0A, and a
  // UTF-8 letter beyond ASCII pushes highest past 0x7E. Such text takes the slower path through
  // the JSON library.
  return text.empty() || (lowest >= 0x20 && highest <= 0x7E && quoted == 0);
}

void write_string(std::ostream& out, const std::string& text) {
  if (written_as_is(text)) {
    out << '"' << text << '"';
  } else {
    out << Json(text).dump();
  }
}

}  // namespace

// The same text as event.dump(), without escaping the long hex fields one
// character at a time.

void Trace::on_event(const machine::Machine& m, const machine::Event& event) {
  // A new kind of event needs a line overload of its own; one that should leave no trace returns a
  // null value, which is skipped below.
  const Json written = std::visit([&](const auto& e) { return line(m, e); }, event);
  if (!written.is_null())
    writer_.write(written);
  // A run that is killed leaves every event up to its last key wait.
  if (std::holds_alternative<machine::KeyWaited>(event) ||
      std::holds_alternative<machine::RunEnded>(event)) {
    writer_.flush();
  }
}

// The trace has no line of its own for the end of a tick.
Json Trace::line(const machine::Machine&, const machine::TickEnded&) {
  return {};
}

Json Trace::line(const machine::Machine& m, const machine::RunStarted&) {
  return {{"event", "start"},
          {"vga", m.vga_available},
          {"clock", clock_ == ClockKind::real ? "real" : "virtual"}};
}

Json Trace::line(const machine::Machine& m, const machine::KeyWaited& e) {
  // The count goes up before it is written, so the first key wait has n = 1. It is the only state
  // a line changes.
  Json event = {
      {"event", "key_wait"}, {"n", ++key_waits_}, {"echo", e.echo}, {"t", m.clock.milliseconds()}};
  add_screen(event, m);
  return event;
}

Json Trace::line(const machine::Machine& m, const machine::KeyTaken& e) {
  return {{"event", "key"}, {"code", e.code}, {"t", m.clock.milliseconds()}};
}

Json Trace::line(const machine::Machine& m, const machine::StandardOutput& e) {
  return {
      {"event", "stdout"}, {"data", bytes_as_json_text(e.bytes)}, {"t", m.clock.milliseconds()}};
}

Json Trace::line(const machine::Machine& m, const machine::Bell&) {
  return {{"event", "bell"}, {"t", m.clock.milliseconds()}};
}

Json Trace::line(const machine::Machine& m, const machine::VideoModeSet& e) {
  return {{"event", "video_mode"},
          {"requested", e.requested},
          {"result", e.result},
          {"t", m.clock.milliseconds()}};
}

Json Trace::line(const machine::Machine& m, const machine::DacWritten& e) {
  return {{"event", "dac"}, {"index", e.index}, {"rgb", e.rgb}, {"t", m.clock.milliseconds()}};
}

Json Trace::line(const machine::Machine& m, const machine::SpeakerChanged& e) {
  return {
      {"event", "speaker"}, {"on", e.on}, {"divisor", e.divisor}, {"t", m.clock.milliseconds()}};
}

// A frame carries the picture alone, without the mode, cursor and console fields that add_screen
// gives key waits and the exit.
Json Trace::line(const machine::Machine& m, const machine::Frame&) {
  Json event = {{"event", "frame"}, {"t", m.clock.milliseconds()}};
  add_vga_picture(event, m.vga);
  return event;
}

Json Trace::line(const machine::Machine& m, const machine::RunEnded& e) {
  // Indexed by the number of the end reason, so the order must follow machine::EndReason, and a
  // reason added there needs its name here.
  static constexpr const char* reasons[] = {"return", "exit", "break", "keys_exhausted"};
  Json event = {{"event", "exit"},
                {"status", e.end.status},
                {"reason", reasons[static_cast<int>(e.end.reason)]},
                {"t", m.clock.milliseconds()}};
  add_screen(event, m);
  return event;
}

void TraceWriter::write(const Json& event) {
  // Once the stream has failed, later events are dropped and the run carries on; ok reports the
  // loss to the caller at the end.
  if (!out_)
    return;
  // Only an object has keys to walk; any other value is written whole by the library.
  if (!event.is_object()) {
    out_ << event.dump() << '\n';
    return;
  }
  out_ << '{';
  bool first = true;
  for (const auto& [key, value] : event.items()) {
    if (!first)
      out_ << ',';
    first = false;
    write_string(out_, key);
    out_ << ':';
    if (value.is_string()) {
      // Taken by reference, since copying would duplicate the whole hex text of a screen for each
      // event that has one.
      write_string(out_, value.get_ref<const std::string&>());
    } else {
      // Numbers, booleans and arrays, the text rows among them, are left to the library, which
      // escapes any strings inside.
      out_ << value.dump();
    }
  }
  out_ << "}\n";
}

void TraceWriter::flush() {
  out_.flush();
}

// The stream's error state stays set after a failure, so one check after the run covers every
// earlier write. Bytes still in the buffer count only once flushed, as the exit event's flush
// does.
bool TraceWriter::ok() const {
  return !out_.fail();
}

}  // namespace host
