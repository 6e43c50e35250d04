/*
 * Runs the headless host inside the test process, with its trace and standard output caught in
 * memory, and turns each trace line into a JSON object in Run::events. The queries on Run filter
 * that list by its "event" field; Screen and Picture decode the hex strings of a matching event.
 * Nothing is cached, so key_waits and frames decode afresh on each call. Malformed data throws,
 * which keeps a test from comparing half a screen.
 */
#include "support/headless_run.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "host/headless/headless_host.hpp"
#include "host/key_script.hpp"
#include "machine/cp437.hpp"

namespace support {

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  throw std::runtime_error("not a hex digit in the trace");
}

// Two digits make a byte, high nibble first: "1f" gives 1 << 4 | 15 = 31. The halving drops an odd
// last digit, so callers check sizes in bytes.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return bytes;
}
}  // namespace

Picture Picture::from(const host::Json& event) {
  Picture p;
  p.pixels = from_hex(event.at("pixels").get<std::string>());
  const std::vector<std::uint8_t> palette = from_hex(event.at("palette").get<std::string>());
  // Checked before the copy below, which reads up to palette[767]; pixel() relies on it too,
  // having no check of its own.
  if (p.pixels.size() != 320 * 200 || palette.size() != 3 * p.palette.size())
    throw std::runtime_error("a picture of mode 19 is not 320 x 200 with 256 entries");
  for (std::size_t i = 0; i < p.palette.size(); ++i)
    p.palette[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  return p;
}

Screen Screen::from(const host::Json& event) {
  Screen s;
  s.mode = event.at("mode").get<std::string>();
  // In any other mode cells stays all zero and text empty, so text_at throws there while character
  // returns 0.
  if (s.mode == "text") {
    const auto hex = event.at("cells").get<std::string>();
    if (hex.size() != 2 * s.cells.size())
      throw std::runtime_error("cells is not 8000 digits");
    for (std::size_t i = 0; i < s.cells.size(); ++i) {
      s.cells[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    s.text = event.at("text").get<std::vector<std::string>>();
  }
  s.cursor = event.at("cursor").get<std::array<int, 2>>();
  s.position = event.at("position").get<std::array<int, 2>>();
  s.text_colour = event.at("text_colour").get<int>();
  s.background = event.at("background").get<int>();
  return s;
}

// Rows and columns count from 1. A row is 80 pairs of character and attribute: row 2, column 3 is
// at 160 + 4 = 164, its attribute at 165.
std::uint8_t Screen::character(int row, int column) const {
  return cells[static_cast<std::size_t>(160 * (row - 1) + 2 * (column - 1))];
}
std::uint8_t Screen::attribute(int row, int column) const {
  return cells[static_cast<std::size_t>(160 * (row - 1) + 2 * (column - 1) + 1)];
}

std::string Screen::text_at(int row, int first, int last) const {
  // One character a column.
  std::string out;
  int column = 0;
  // Counts decoded characters, not bytes, since one column may take several bytes of UTF-8.
  machine::decode_utf8(text.at(static_cast<std::size_t>(row - 1)), [&](char32_t c) {
    ++column;
    if (column >= first && column <= last)
      machine::append_utf8(out, c);
  });
  return out;
}

std::vector<host::Json> Run::of(std::string_view event) const {
  std::vector<host::Json> out;
  for (const auto& e : events) {
    if (e.at("event") == event)
      out.push_back(e);
  }
  return out;
}

// The reference points into events, so it lasts only while that list is unchanged.
const host::Json& Run::exit_event() const {
  if (events.empty() || events.back().at("event") != "exit") {
    throw std::runtime_error("the trace does not end with an exit event");
  }
  return events.back();
}

std::string Run::reason() const {
  return exit_event().at("reason").get<std::string>();
}

std::vector<Screen> Run::key_waits() const {
  std::vector<Screen> out;
  for (const auto& e : of("key_wait"))
    out.push_back(Screen::from(e));
  return out;
}

Screen Run::exit_screen() const {
  return Screen::from(exit_event());
}

std::vector<Picture> Run::frames() const {
  std::vector<Picture> out;
  for (const auto& e : of("frame"))
    out.push_back(Picture::from(e));
  return out;
}

std::vector<host::Json> Run::after_key_wait(int n) const {
  std::vector<host::Json> out;
  bool inside = false;
  for (const auto& e : events) {
    if (e.at("event") == "key_wait") {
      if (inside)
        break;
      // For n = 2 the first wait leaves this false, the second sets it and the third ends the
      // loop. After the last wait the result runs on to the exit event.
      inside = e.at("n") == n;
      continue;
    }
    if (inside)
      out.push_back(e);
  }
  return out;
}

Run run_headless(std::string_view keys, RunOptions options) {
  std::ostringstream trace_text;
  host::TraceWriter trace(trace_text);
  char* out_buffer = nullptr;
  std::size_t out_size = 0;
  std::FILE* out = open_memstream(&out_buffer, &out_size);
  if (!out)
    throw std::runtime_error("open_memstream failed");

  host::HeadlessSettings settings{host::parse_key_script(keys), options.vga_available,
                                  options.console_stdout};
  Run run;
  run.status = host::run_headless(std::move(settings), &trace, out).status;
  // Closing comes first: it flushes the stream and settles out_buffer and out_size. The buffer is
  // then the caller's to free.
  std::fclose(out);
  run.stdout_bytes.assign(out_buffer, out_size);
  std::free(out_buffer);

  std::istringstream lines(trace_text.str());
  for (std::string line; std::getline(lines, line);)
    run.events.push_back(host::Json::parse(line));
  return run;
}

}  // namespace support
