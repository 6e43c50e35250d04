/*
 * Parses the three text layers of the title picture into one 80 x 25 image of character and
 * attribute bytes, and prints such an image as C++ source. parse_source goes line by line, keeping
 * the current layer and its row count: a name line switches the layer, a row line is decoded and
 * merged into the image cell by cell. Malformed input ends in an exception from fail, so a caller
 * gets a complete image or none.
 */
#include "picture_source.hpp"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "machine/cp437.hpp"

namespace picture {

namespace {

// The values index layer_names and parse_source's seen, so all three must keep the same order.
enum class Layer { characters, foreground, background };
constexpr std::string_view layer_names[] = {"characters", "foreground", "background"};

[[noreturn]] void fail(int line, const std::string& why) {
  throw std::runtime_error("title picture source, line " + std::to_string(line) + ": " + why);
}

// One line's code points; throws on malformed UTF-8.
std::vector<char32_t> decode(std::string_view s, int line) {
  std::vector<char32_t> out;
  if (!machine::decode_utf8(s, [&](char32_t cp) { out.push_back(cp); }))
    fail(line, "malformed UTF-8");
  return out;
}

// Printable ASCII stands for itself; anything else must be a glyph of code
// page 437 other than those of codes 0 and 0xFF, which show as blanks.
std::uint8_t cp437_code(char32_t cp, int line) {
  const auto code = machine::cp437_code_of(cp);
  if (code && *code != 0xFF)
    return *code;
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
  fail(line, std::string(hex) + " has no code page 437 glyph");
}

int hex_digit(char32_t cp, int line) {
  if (cp >= '0' && cp <= '9')
    return static_cast<int>(cp - '0');
  if (cp >= 'A' && cp <= 'F')
    return static_cast<int>(cp - 'A' + 10);
  if (cp >= 'a' && cp <= 'f')
    return static_cast<int>(cp - 'a' + 10);
  fail(line, "a colour layer holds hex digits only");
}

}  // namespace

ScreenImage parse_source(std::string_view source) {
  ScreenImage image{};
  std::optional<Layer> layer;
  int row = 0;
  bool seen[3] = {};

  int line_number = 0;
  // A final newline gives one more, empty line, which is skipped. A line that runs to the end of
  // the text sets start to size + 1, which ends the loop.
  for (std::size_t start = 0; start <= source.size();) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos)
      end = source.size();
    std::string_view line = source.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;

    if (line.front() != '|') {
      if (layer && row != rows)
        fail(line_number, "the layer before has " + std::to_string(row) + " rows, not 25");
      // Cleared first, so that an unknown name fails below instead of carrying on with the layer
      // before.
      layer.reset();
      for (int i = 0; i < 3; ++i) {
        if (line == layer_names[i])
          layer = static_cast<Layer>(i);
      }
      if (!layer)
        fail(line_number, "expected a layer name or a row between '|' marks");
      if (seen[static_cast<int>(*layer)])
        fail(line_number, "this layer was given before");
      seen[static_cast<int>(*layer)] = true;
      row = 0;
      continue;
    }

    if (!layer)
      fail(line_number, "a row before any layer name");
    // Tested before any cell is written: row 25 would begin at byte 4000, one past the image's
    // end.
    if (row == rows)
      fail(line_number, "more than 25 rows in this layer");
    // Counted in code points, since one glyph can take several UTF-8 bytes: 80 cells and two marks
    // make 82.
    const std::vector<char32_t> cells = decode(line, line_number);
    if (cells.size() != columns + 2 || cells.back() != '|')
      fail(line_number, "a row is 80 cells between two '|' marks");

    for (int column = 0; column < columns; ++column) {
      const char32_t cp = cells[static_cast<std::size_t>(column + 1)];
      // Row 1, column 2 gives 2 * (80 + 2) = 164 for the character, and its attribute follows at
      // 165.
      const auto at = static_cast<std::size_t>(2 * (row * columns + column));
      switch (*layer) {
        case Layer::characters:
          image[at] = cp437_code(cp, line_number);
          break;
        case Layer::foreground:
          // Each colour layer keeps the other's four bits, so they may come in either order:
          // background 1 makes 0x10, then foreground E makes 0x1E.
          image[at + 1] =
              static_cast<std::uint8_t>((image[at + 1] & 0xF0) | hex_digit(cp, line_number));
          break;
        case Layer::background:
          image[at + 1] =
              static_cast<std::uint8_t>((image[at + 1] & 0x0F) | hex_digit(cp, line_number) << 4);
          break;
      }
    }
    ++row;
  }
  if (layer && row != rows)
    fail(line_number, "the last layer has " + std::to_string(row) + " rows, not 25");
  for (int i = 0; i < 3; ++i) {
    if (!seen[i])
      fail(line_number, "the " + std::string(layer_names[i]) + " layer is missing");
  }
  return image;
}

// The text depends on the image alone, so make_title_picture --check can compare it whole with the
// file on disk; a change of wording here makes that file out of date.
std::string constant_source(const ScreenImage& image) {
  std::string out =
      "// Made by tools/make_title_picture from title_picture.txt: edit that file,\n"
      "// then rebuild this one with `cmake --build build --target title_picture_source`.\n"
      "\n"
      "#include \"title_picture.hpp\"\n"
      "\n"
      "namespace assets {\n"
      "\n"
      "// clang-format off\n"
      "const std::array<std::uint8_t, 4000> title_picture = {\n";
  constexpr int bytes_a_line = 16;
  char hex[8];
  for (int row = 0; row < rows; ++row) {
    out += "    // row " + std::to_string(row + 1) + "\n";
    for (int i = 0; i < 2 * columns; ++i) {
      if (i % bytes_a_line == 0)
        out += "   ";
      std::snprintf(hex, sizeof hex, " 0x%02X,",
                    image[static_cast<std::size_t>(row * 2 * columns + i)]);
      out += hex;
      if (i % bytes_a_line == bytes_a_line - 1)
        out += "\n";
    }
  }
  out +=
      "};\n"
      "// clang-format on\n"
      "\n"
      "}  // namespace assets\n";
  return out;
}

}  // namespace picture
