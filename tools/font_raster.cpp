/*
 * Turns a font's outlines into fixed character cells and then into C++ source text. rasterise
 * opens the font, accepts it only if its outlines fit the pixel grid at the wanted height, and
 * takes each code through its Unicode character to a glyph. bitmap_of copies that glyph's bits out
 * of FreeType, and place_in_cell moves them from pen and baseline to rows and columns. Failures
 * there are thrown, so a caller gets a full set or none. constant_source works on finished cells
 * alone and needs no FreeType.
 */
#include "font_raster.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace font_raster {

namespace {

// Upper case and padded with zeros to at least `digits`, so 10 with two digits gives 0A. A larger
// value is not cut.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string code_name(std::size_t code, char32_t character) {
  return "code 0x" + hex(static_cast<unsigned>(code), 2) + " (U+" +
         hex(static_cast<unsigned>(character), 4) + ")";
}

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
// A face must be released before its library, which destroys the faces it still holds.
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The slot's 1-bit bitmap, as pixels.
Bitmap bitmap_of(const FT_GlyphSlot slot) {
  const FT_Bitmap& b = slot->bitmap;
  // A glyph without ink, such as a space, has no rows and passes whatever its mode.
  if (b.pixel_mode != FT_PIXEL_MODE_MONO && b.rows > 0)
    throw std::runtime_error("the rasteriser gave no monochrome bitmap");
  Bitmap out{
      slot->bitmap_left, slot->bitmap_top, static_cast<int>(b.width), static_cast<int>(b.rows), {}};
  for (int y = 0; y < out.rows; ++y) {
    // The pitch is the distance between rows in bytes, padding included, so it can't be worked out
    // from the width.
    const unsigned char* row = b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch;
    // Eight pixels share a byte, the leftmost in the high bit: x = 10 is in byte 1, shifted right
    // by 7 - 2 = 5.
    for (int x = 0; x < out.width; ++x)
      out.pixels.push_back((row[x / 8] >> (7 - x % 8)) & 1);
  }
  return out;
}

}  // namespace

Cell place_in_cell(const Bitmap& glyph, int ascender, int height) {
  Cell cell(static_cast<std::size_t>(height), 0);
  for (int y = 0; y < glyph.rows; ++y) {
    for (int x = 0; x < glyph.width; ++x) {
      // Skipped before the range check, so an empty margin may reach outside the cell.
      if (!glyph.at(x, y))
        continue;
      const int column = glyph.left + x;
      // Rows count downwards but top counts up from the baseline. With an ascender of 12 and a top
      // of 10 the glyph's first row is cell row 2.
      const int row = ascender - glyph.top + y;
      if (column < 0 || column >= cell_width || row < 0 || row >= height) {
        throw std::runtime_error("a pixel outside the " + std::to_string(cell_width) + " x " +
                                 std::to_string(height) + " cell, at column " +
                                 std::to_string(column) + ", row " + std::to_string(row));
      }
      // Column 3 sets 0x80 >> 3 = 0x10; the bits already in the row are kept.
      cell[static_cast<std::size_t>(row)] |= static_cast<std::uint8_t>(0x80 >> column);
    }
  }
  return cell;
}

std::vector<Cell> rasterise(const std::string& path, int height,
                            const std::array<char32_t, 256>& unicode) {
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library))
    throw std::runtime_error("cannot start FreeType");
  const std::unique_ptr<FT_LibraryRec_, LibraryDone> library(raw_library);
  FT_Face raw_face = nullptr;
  if (FT_New_Face(library.get(), path.c_str(), 0, &raw_face))
    throw std::runtime_error("cannot read the font " + path);
  // Declared after the library so that it is destroyed first, also when an exception leaves the
  // function.
  const std::unique_ptr<FT_FaceRec_, FaceDone> face(raw_face);

  // At the native size one pixel is a whole number of font units and the
  // cell runs from the ascender down to the descender.
  const int units = face->units_per_EM;
  // The height is tested before it divides. A font of 1024 units at height 16 has 64 units to a
  // pixel; an ascender of 768 and a descender of -256 then span the cell, with the baseline on a
  // pixel edge at row 12.
  if (!FT_IS_SCALABLE(face.get()) || height <= 0 || units % height != 0 ||
      face->ascender - face->descender != units || face->ascender % (units / height) != 0) {
    throw std::runtime_error(path + " is not a font of pixel outlines " + std::to_string(height) +
                             " pixels tall");
  }
  const int units_per_pixel = units / height;
  const int ascender = face->ascender / units_per_pixel;
  // A width of 0 means the same as the height.
  if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(height)))
    throw std::runtime_error("cannot size " + path);
  if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE))
    throw std::runtime_error(path + " has no Unicode character map");

  std::vector<Cell> glyphs;
  for (std::size_t code = 0; code < unicode.size(); ++code) {
    const char32_t character = unicode[code];
    // Index 0 is the font's missing glyph; without the check its box would be drawn in silence.
    const FT_UInt index = FT_Get_Char_Index(face.get(), character);
    if (index == 0)
      throw std::runtime_error(path + " has no glyph for " + code_name(code, character));
    // Unhinted: the outlines already lie on the pixel grid.
    if (FT_Load_Glyph(face.get(), index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_NO_HINTING))
      throw std::runtime_error("cannot rasterise " + code_name(code, character));
    // linearHoriAdvance is in pixels, 16.16 fixed point.
    if (face->glyph->linearHoriAdvance != cell_width << 16) {
      // Eight pixels are 8 << 16 = 524288 here. The comparison is exact, so even a fraction of a
      // pixel is refused.
      throw std::runtime_error("the glyph of " + code_name(code, character) +
                               " is not one cell wide");
    }
    // The placing knows only pixels, so the code is added to its message here.
    try {
      glyphs.push_back(place_in_cell(bitmap_of(face->glyph), ascender, height));
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("the glyph of " + code_name(code, character) + ": " + e.what());
    }
  }
  return glyphs;
}

std::string constant_source(const std::vector<Cell>& glyphs, const std::string& ns,
                            const std::string& name, const std::string& origin) {
  // The first cell speaks for all, so the cells must be equally tall. An empty list gives a height
  // of 0.
  const std::string height = std::to_string(glyphs.empty() ? 0 : glyphs.front().size());
  const std::string type =
      "std::array<std::array<std::uint8_t, " + height + ">, " + std::to_string(glyphs.size()) + ">";
  // A const at namespace scope is private to its source file unless declared extern first, hence
  // the declaration ahead of the definition.
  std::string out = "// " + origin + "; not edited by hand.\n" +
                    "#include <array>\n#include <cstdint>\n\nnamespace " + ns + " {\n\n" +
                    "extern const " + type + " " + name + ";\nconst " + type + " " + name +
                    " = {{\n";
  for (const Cell& cell : glyphs) {
    // The outer brace is for the std::array, the inner one for the plain array within it.
    out += "    {{";
    for (std::size_t row = 0; row < cell.size(); ++row)
      out += (row ? ", 0x" : "0x") + hex(cell[row], 2);
    out += "}},\n";
  }
  return out + "}};\n\n}  // namespace " + ns + "\n";
}

}  // namespace font_raster
