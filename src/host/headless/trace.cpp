#include "host/headless/trace.hpp"

#include <vector>

#include "machine/cp437.hpp"

namespace host {

namespace {

Json position(machine::Position p) {
  return Json::array({p.row, p.column});
}

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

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
  event["cursor"] = position(m.cursor);
  event["position"] = position(m.console.position);
  event["text_colour"] = m.console.text_colour;
  event["background"] = m.console.background;
}

std::string bytes_as_json_text(std::string_view bytes) {
  std::string out;
  for (const char b : bytes)
    machine::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

void TraceWriter::write(const Json& event) {
  out_ << event.dump() << '\n';
  out_.flush();
}

}  // namespace host
