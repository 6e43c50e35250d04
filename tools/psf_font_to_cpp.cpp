// Turns a console font of Debian's console-data package (PSF 1 or 2, gzipped)
// into a C++ source holding its 256 glyphs in code page 437 order, so that
// the program carries the font as constant data.
//
//   psf_font_to_cpp OUT.cpp NAMESPACE NAME FONT.psf.gz [CODE=FONT.psf.gz:GLYPH ...]
//
// Each CODE=... takes the glyph of one code from another font, for a font
// whose code page differs from 437 in a few places.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Each glyph is `height` bytes, one a row from the top; load fills in exactly 256 of them.
struct Font {
  std::size_t height = 0;
  std::vector<std::vector<std::uint8_t>> glyphs;
};

// Reads the output of a gzip child process in blocks until fread returns 0.
std::vector<std::uint8_t> gunzip(const std::string& path) {
  // The paths come from the build files, never from outside input.
  const std::string command = "gzip -dc '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("cannot run " + command);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // A missing or damaged file shows only here, in gzip's exit status: popen succeeds once the
  // shell starts, and the bytes read so far may be none or only part of the font.
  if (pclose(pipe) != 0)
    throw std::runtime_error("cannot read the font " + path);
  return bytes;
}

// Least significant byte first: 72 B5 4A 86 gives 0x864AB572. Reading past the end throws through
// at(), and the top byte is widened before its shift because 0x80 or more would not fit a signed
// int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
         (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

Font load(const std::string& path) {
  const std::vector<std::uint8_t> b = gunzip(path);
  Font font;
  std::size_t offset = 0, count = 0;
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {  // PSF 1
    count = (b[2] & 0x01) ? 512 : 256;
    font.height = b[3];
    offset = 4;
  } else if (b.size() >= 32 && le32(b, 0) == 0x864AB572) {  // PSF 2
    offset = le32(b, 8);
    count = le32(b, 16);
    font.height = le32(b, 24);
    // One byte a row is what the copying below and the generated array rely on, so a glyph's byte
    // count must equal its height.
    if (le32(b, 20) != font.height || le32(b, 28) != 8) {
      throw std::runtime_error(path + " is not a font eight pixels wide");
    }
  } else {
    throw std::runtime_error(path + " is not a PSF font");
  }
  // Checked before the copy, which would otherwise run past the buffer: a PSF 1 font of height 16
  // needs 4 + 256 * 16 = 4100 bytes. Anything after the first 256 glyphs is ignored.
  if (count < 256 || b.size() < offset + 256 * font.height) {
    throw std::runtime_error(path + " has fewer than 256 glyphs");
  }
  for (std::size_t g = 0; g < 256; ++g) {
    const auto first = b.begin() + static_cast<std::ptrdiff_t>(offset + g * font.height);
    font.glyphs.emplace_back(first, first + static_cast<std::ptrdiff_t>(font.height));
  }
  return font;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr
        << "usage: psf_font_to_cpp OUT.cpp NAMESPACE NAME FONT.psf.gz [CODE=FONT:GLYPH ...]\n";
    return 2;
  }
  try {
    const std::string out_path = argv[1], ns = argv[2], name = argv[3];
    Font font = load(argv[4]);
    // Keyed by path, so a font that supplies several codes is unpacked once.
    std::map<std::string, Font> others;
    for (int i = 5; i < argc; ++i) {
      const std::string arg = argv[i];
      // The first '=' and the last ':' bound the path, which may therefore hold either character
      // itself.
      const auto eq = arg.find('='), colon = arg.rfind(':');
      if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
        throw std::runtime_error("bad replacement " + arg);
      }
      // Base 0 takes decimal or 0x numbers: 0x9E and 158 name the same code.
      const auto code = std::stoul(arg.substr(0, eq), nullptr, 0);
      const std::string path = arg.substr(eq + 1, colon - eq - 1);
      const auto glyph = std::stoul(arg.substr(colon + 1), nullptr, 0);
      if (!others.count(path))
        others.emplace(path, load(path));
      const Font& other = others.at(path);
      // Heights must agree because the output declares one row count for all glyphs.
      if (code > 255 || glyph > 255 || other.height != font.height) {
        throw std::runtime_error("replacement does not fit: " + arg);
      }
      font.glyphs[code] = other.glyphs[glyph];
    }

    // Opened only after every font and replacement has passed, so a failure there leaves an
    // earlier output alone.
    std::ofstream out(out_path);
    // The extern declaration gives the constant external linkage; a const at namespace scope would
    // otherwise be invisible to other sources.
    out << "// Made by tools/psf_font_to_cpp from " << argv[4] << "; not edited by hand.\n"
        << "#include <array>\n#include <cstdint>\n\nnamespace " << ns << " {\n\n"
        << "extern const std::array<std::array<std::uint8_t, " << font.height << ">, 256> " << name
        << ";\nconst std::array<std::array<std::uint8_t, " << font.height << ">, 256> " << name
        << " = {{\n";
    char hex[8];
    for (std::size_t g = 0; g < 256; ++g) {
      out << "    {{";
      for (std::size_t r = 0; r < font.height; ++r) {
        std::snprintf(hex, sizeof hex, "0x%02X", font.glyphs[g][r]);
        out << (r ? ", " : "") << hex;
      }
      out << "}},\n";
    }
    out << "}};\n\n}  // namespace " << ns << "\n";
    if (!out)
      throw std::runtime_error("cannot write " + out_path);
  } catch (const std::exception& e) {
    std::cerr << "psf_font_to_cpp: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
