// Rasterises a font of fonts-pc into a C++ source holding its 256 glyphs in
// code page 437 order, so that the program carries the font as constant data.
//
//   ttf_font_to_cpp OUT.cpp NAMESPACE NAME HEIGHT FONT.ttf
//
// Codes 0 and 0xFF are blank, every other code the glyph of its Unicode
// character (0x01 to 0x1F and 0x7F their symbols). A missing glyph or a pixel
// outside the cell ends the tool with status 1 and leaves OUT.cpp as it was.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "font_raster.hpp"
#include "machine/cp437.hpp"
#include "output_file.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: ttf_font_to_cpp OUT.cpp NAMESPACE NAME HEIGHT FONT.ttf\n";
    return 2;
  }
  const std::filesystem::path out_path = argv[1];
  try {
    const std::string font = argv[5];
    std::array<char32_t, 256> unicode{};
    for (std::size_t code = 0; code < unicode.size(); ++code)
      unicode[code] = machine::glyph_of(static_cast<std::uint8_t>(code));
    const auto glyphs = font_raster::rasterise(font, std::stoi(argv[4]), unicode);
    const std::string source = font_raster::constant_source(
        glyphs, argv[2], argv[3], "Made by tools/ttf_font_to_cpp from " + font);
    tools::write_output(out_path, source);
  } catch (const std::exception& e) {
    tools::discard_output(out_path);
    std::cerr << "ttf_font_to_cpp: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
