#include "host/headless/trace.hpp"

#include "machine/cp437.hpp"

namespace host {

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Json position(machine::Position p) {
  return Json::array({p.row, p.column});
}

}  // namespace

void add_screen(Json& event, const machine::Machine& m) {
  static constexpr char digits[] = "0123456789abcdef";
  event["mode"] = m.mode == machine::VideoMode::text ? "text" : "vga";
  const auto bytes = m.text.bytes();
  std::string cells;
  cells.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    cells.push_back(digits[b >> 4]);
    cells.push_back(digits[b & 0x0F]);
  }
  event["cells"] = std::move(cells);
  Json rows = Json::array();
  for (int r = 1; r <= machine::text_rows; ++r) {
    std::string row;
    for (int c = 1; c <= machine::text_columns; ++c) {
      append_utf8(row, machine::glyph_of(m.text.character({r, c})));
    }
    rows.push_back(std::move(row));
  }
  event["text"] = std::move(rows);
  event["cursor"] = position(m.cursor);
  event["position"] = position(m.console.position);
  event["text_colour"] = m.console.text_colour;
  event["background"] = m.console.background;
}

std::string bytes_as_json_text(std::string_view bytes) {
  std::string out;
  for (const char b : bytes)
    append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

void TraceWriter::write(const Json& event) {
  out_ << event.dump() << '\n';
  out_.flush();
}

}  // namespace host
