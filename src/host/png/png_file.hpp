#pragma once
// Pictures as PNG files, through libpng: the headless screenshots, the
// export's finale and the program's icon.

#include <cstdint>
#include <filesystem>
#include <span>

namespace host::png {

enum class Pixels {
  rgb,      // 3 bytes a pixel: red, green, blue
  rgba,     // 4 bytes a pixel: red, green, blue, alpha
  indexed,  // 1 byte a pixel, an entry of `colours`
};

// Row by row from the top left, no padding between rows.
struct Picture {
  int width = 0;
  int height = 0;
  Pixels format = Pixels::rgb;
  std::span<const std::uint8_t> pixels;
};

// `colours` are an indexed picture's, 1 to 256 entries of red, green and blue.
// False if the file could not be written.
bool write(const std::filesystem::path& path, const Picture& picture,
           std::span<const std::uint8_t> colours = {});

}  // namespace host::png
