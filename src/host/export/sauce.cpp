/*
 * Builds the bytes that go after an ANSI picture, appending each piece to one string in file
 * order. Text goes through a fixed-width writer and numbers through a little-endian one, so the
 * offsets after the comment block depend on the order and widths of the calls.
 */
#include "host/export/sauce.hpp"

#include <algorithm>

namespace host::exporting {

namespace {

// A field of `width` bytes: the text cut to it, padded with `pad`.
void field(std::string& out, const std::string& text, std::size_t width, char pad = ' ') {
  out += text.substr(0, std::min(text.size(), width));
  out.append(width - std::min(text.size(), width), pad);
}

// Low byte first: 80 columns in two bytes become 0x50, 0x00.
void little_endian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::uint8_t data_type_character = 1;
constexpr std::uint8_t file_type_ansi = 1;

}  // namespace

std::string sauce_trailer(const Sauce& sauce, std::uint32_t file_size) {
  std::string out(1, '\x1a');
  if (!sauce.comments.empty()) {
    out += "COMNT";
    for (const std::string& line : sauce.comments)
      field(out, line, 64);
  }
  // From here the widths must add up to 128: 7 + 35 + 20 + 20 + 8 + 4 + 1 + 1 + four times 2 + 1 +
  // 1 + 22.
  out += "SAUCE00";
  field(out, sauce.title, 35);
  field(out, sauce.author, 20);
  field(out, sauce.group, 20);
  field(out, sauce.date, 8);
  little_endian(out, file_size, 4);
  out += static_cast<char>(data_type_character);
  out += static_cast<char>(file_type_ansi);
  little_endian(out, sauce.columns, 2);
  little_endian(out, sauce.lines, 2);
  little_endian(out, 0, 2);
  little_endian(out, 0, 2);
  out += static_cast<char>(std::min<std::size_t>(sauce.comments.size(), 255));
  out += static_cast<char>(sauce.flags);
  field(out, sauce.font, 22, '\0');
  return out;
}

}  // namespace host::exporting
