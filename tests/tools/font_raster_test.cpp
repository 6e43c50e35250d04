// The build step that rasterises fonts-pc's fonts into the adapter's cells.

#include "font_raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/cp437.hpp"

namespace font_raster {
namespace {

const std::string bios_font = std::string(PC_FONTS) + "/Px_IBM_CGA.ttf";
const std::string vga_font = std::string(PC_FONTS) + "/Px_IBM_VGA8.ttf";

std::array<char32_t, 256> code_page_437() {
  std::array<char32_t, 256> unicode{};
  for (std::size_t code = 0; code < unicode.size(); ++code)
    unicode[code] = machine::glyph_of(static_cast<std::uint8_t>(code));
  return unicode;
}

// A bitmap from rows of '#' and '.'.
Bitmap bitmap(int left, int top, std::initializer_list<std::string_view> rows) {
  Bitmap b{left, top, static_cast<int>(rows.begin()->size()), static_cast<int>(rows.size()), {}};
  for (const std::string_view row : rows) {
    for (const char c : row)
      b.pixels.push_back(c == '#');
  }
  return b;
}

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(FontRaster, AGlyphSitsInItsCellByItsBaselineAndLeftEdge) {
  // Two columns right of the pen, reaching two rows above the baseline, which
  // lies six rows below the top of an 8-row cell: the glyph covers rows 4 to 6.
  const Cell cell = place_in_cell(bitmap(2, 2, {"#.", ".#", "##"}), 6, 8);
  EXPECT_EQ(cell, (Cell{0, 0, 0, 0, 0x20, 0x10, 0x30, 0}));
  // The glyph's box may reach outside the cell where it sets no pixel.
  EXPECT_EQ(place_in_cell(bitmap(-1, 8, {"..", ".#"}), 7, 8), (Cell{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FontRaster, APixelOutsideTheCellIsRefused) {
  struct Case {
    Bitmap glyph;
    const char* where;
  };
  const Case cases[] = {
      {bitmap(7, 3, {"##"}), "column 8, row 4"},       // past the right edge
      {bitmap(-1, 3, {"#."}), "column -1, row 4"},     // left of it
      {bitmap(0, 8, {"#", "#"}), "column 0, row -1"},  // above the top
      {bitmap(0, 0, {".", "#"}), "column 0, row 8"},   // below the bottom
  };
  for (const Case& c : cases) {
    const std::string message = message_of([&] { place_in_cell(c.glyph, 7, 8); });
    EXPECT_NE(message.find(c.where), std::string::npos) << c.where << ": " << message;
  }
}

TEST(FontRaster, EveryGlyphOfBothFontsLiesInsideItsCell) {
  struct Case {
    const std::string& font;
    int height;
  };
  for (const Case& c : {Case{bios_font, 8}, Case{vga_font, 16}}) {
    std::vector<Cell> glyphs;
    ASSERT_NO_THROW(glyphs = rasterise(c.font, c.height, code_page_437())) << c.font;
    ASSERT_EQ(glyphs.size(), 256u);
    for (std::size_t code = 0; code < glyphs.size(); ++code) {
      EXPECT_EQ(glyphs[code].size(), static_cast<std::size_t>(c.height)) << code;
      // Only the blanks are blank.
      const bool blank = std::all_of(glyphs[code].begin(), glyphs[code].end(),
                                     [](std::uint8_t row) { return row == 0; });
      EXPECT_EQ(blank, code == 0x00 || code == 0x20 || code == 0xFF) << std::hex << code;
    }
  }
}

TEST(FontRaster, ACharacterTheFontLacksIsNamedWithItsCode) {
  std::array<char32_t, 256> unicode = code_page_437();
  unicode[0x41] = U'\U0001F600';
  const std::string message = message_of([&] { rasterise(bios_font, 8, unicode); });
  EXPECT_NE(message.find("code 0x41 (U+1F600)"), std::string::npos) << message;
}

TEST(FontRaster, OnlyAtTheFontsOwnPixelSize) {
  struct Case {
    std::string font;
    int height;
    const char* why;
  };
  const Case cases[] = {
      {bios_font, 16, "is not one cell wide"},  // a pixel of two font pixels
      {bios_font, 7, "pixels tall"},            // the cell not the font's height
      {vga_font, 8, "is not one cell wide"},    // half the font's pixels
      {vga_font, 14, "pixels tall"},            // no whole units to a pixel
      {std::string(PC_FONTS) + "/none.ttf", 8, "cannot read the font"},
  };
  for (const Case& c : cases) {
    const std::string message = message_of([&] { rasterise(c.font, c.height, code_page_437()); });
    EXPECT_NE(message.find(c.why), std::string::npos)
        << c.font << " at " << c.height << ": " << message;
  }
}

// The tool the build runs: a failure leaves the output it names as it was.
TEST(FontRaster, TheToolWritesItsOutputOnlyWhenEveryGlyphIsMade) {
  const std::filesystem::path dir = testing::TempDir() + "font_raster_tool";
  std::filesystem::create_directories(dir);
  const std::filesystem::path out = dir / "font.cpp";
  const auto run = [&](const std::string& height, const std::string& font) {
    const std::string command = std::string("'") + TTF_FONT_TO_CPP + "' '" + out.string() +
                                "' glyphs font " + height + " '" + font + "' 2>/dev/null";
    return std::system(command.c_str());
  };
  const auto contents = [&] {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::ofstream(out) << "earlier\n";
  EXPECT_NE(run("16", bios_font), 0);
  EXPECT_EQ(contents(), "earlier\n");
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".partial"));

  ASSERT_EQ(run("8", bios_font), 0);
  const std::string source = contents();
  EXPECT_NE(source.find("namespace glyphs {"), std::string::npos);
  EXPECT_NE(source.find("const std::array<std::array<std::uint8_t, 8>, 256> font = {{"),
            std::string::npos);
  std::vector<std::string> entries;
  std::istringstream lines(source);
  for (std::string l; std::getline(lines, l);) {
    if (l.starts_with("    {{"))
      entries.push_back(l);
  }
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(entries[0x00], "    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},");
  EXPECT_EQ(entries[0xDB], "    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace font_raster
