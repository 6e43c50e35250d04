/*
 * Writes small pictures with host::png::write and checks the files without relying on the writer.
 * Each layout is decoded to RGBA by libpng and compared with one shared table, while the colour
 * type is taken straight from the header bytes, since decoding to RGBA would hide it. A second
 * test passes pictures that must be refused and checks that no file is left behind.
 */
#include "host/png/png_file.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host::png::Picture;
using host::png::Pixels;

fs::path temp_file(const std::string& name) {
  // The process id keeps test runs going on at the same time from sharing a file; the name keeps
  // the cases of one run apart.
  return fs::temp_directory_path() / ("bmdinfo_png_" + name + "_" + std::to_string(::getpid()));
}

// The file read back as red, green, blue and alpha a pixel.
std::vector<std::uint8_t> read_rgba(const fs::path& path, int& width, int& height) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // On failure the result is empty and the sizes may be left unset, so the caller sets them to 0
  // first.
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    return {};
  // Must come before PNG_IMAGE_SIZE, which depends on the format: 3 x 2 pixels at 4 bytes give 24.
  png.format = PNG_FORMAT_RGBA;
  width = static_cast<int>(png.width);
  height = static_cast<int>(png.height);
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
    return {};
  return rgba;
}

// The colour type in the file's header: 2 RGB, 3 indexed, 6 RGB with alpha.
int colour_type(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The signature takes 8 bytes, the chunk's length and type 8, width and height 8 and the bit
  // depth 1, which puts the colour type at offset 25. A shorter file gives -1, which matches no
  // case.
  return bytes.size() > 25 ? static_cast<unsigned char>(bytes[25]) : -1;
}

struct Case {
  const char* name;
  Pixels format;
  std::vector<std::uint8_t> pixels;
  // Three bytes a colour, empty unless indexed: index 5 takes bytes 15 to 17, here 200, 100, 50.
  std::vector<std::uint8_t> colours;
  int colour_type;
};

// Three pixels by two, the same colours in each layout; the RGBA one has a
// clear and a half-clear pixel, as the icon's rows above and below are clear.
const std::array<std::uint8_t, 24> expected_rgba = {
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 50, 128};

const Case cases[] = {
    {"rgb",
     Pixels::rgb,
     {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 0, 0, 0, 200, 100, 50},
     {},
     2},
    {"rgba", Pixels::rgba, {expected_rgba.begin(), expected_rgba.end()}, {}, 6},
    {"indexed",
     Pixels::indexed,
     {1, 2, 3, 4, 0, 5},
     {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50},
     3},
};

TEST(PngFile, EachLayoutReadsBackAsWritten) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = temp_file(c.name);
    ASSERT_TRUE(host::png::write(
        path, {.width = 3, .height = 2, .format = c.format, .pixels = c.pixels}, c.colours));
    EXPECT_EQ(colour_type(path), c.colour_type);
    int width = 0, height = 0;
    const std::vector<std::uint8_t> rgba = read_rgba(path, width, height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    // Alpha is every fourth byte, so the fifth and sixth pixels have theirs at 19 and 23.
    std::vector<std::uint8_t> want(expected_rgba.begin(), expected_rgba.end());
    // Only the RGBA picture has a clear and a half-clear pixel; in the others
    // both are opaque.
    if (c.format != Pixels::rgba)
      want[19] = want[23] = 255;
    EXPECT_EQ(rgba, want);
    fs::remove(path);
  }
}

TEST(PngFile, RefusesWhatItCannotWrite) {
  // Enough for 3 x 2 RGB pixels; 3 x 3 would need 27 bytes.
  const std::vector<std::uint8_t> six_rgb(18, 0);
  const std::vector<std::uint8_t> black = {0, 0, 0};
  struct Refusal {
    const char* name;
    Picture picture;
    std::vector<std::uint8_t> colours;
    fs::path path;
  };
  const fs::path path = temp_file("refused");
  const Refusal refusals[] = {
      {"pixels short of the size",
       {.width = 3, .height = 3, .format = Pixels::rgb, .pixels = six_rgb},
       {},
       path},
      {"indexed without colours",
       {.width = 3, .height = 2, .format = Pixels::indexed, .pixels = six_rgb},
       {},
       path},
      {"more than 256 colours",
       {.width = 3, .height = 2, .format = Pixels::indexed, .pixels = six_rgb},
       std::vector<std::uint8_t>(3 * 257, 0),
       path},
      {"no such folder",
       {.width = 3, .height = 2, .format = Pixels::rgb, .pixels = six_rgb},
       {},
       temp_file("missing") / "a.png"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(host::png::write(r.path, r.picture, r.colours));
    // Returning false is not enough: a partly written file would fail here.
    EXPECT_FALSE(fs::exists(r.path));
  }
}

}  // namespace
