/*
 * Checks that a picture's size, pixel bytes and colour table agree, then hands them to libpng's
 * simplified API to be written as a file.
 */
#include "host/png/png_file.hpp"

#include <png.h>

#include <cstddef>

namespace host::png {

bool write(const std::filesystem::path& path, const Picture& picture,
           std::span<const std::uint8_t> colours) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(picture.width);
  png.height = static_cast<png_uint_32>(picture.height);
  int bytes_a_pixel = 3;
  const void* colour_map = nullptr;
  switch (picture.format) {
    case Pixels::rgb:
      png.format = PNG_FORMAT_RGB;
      break;
    case Pixels::rgba:
      png.format = PNG_FORMAT_RGBA;
      bytes_a_pixel = 4;
      break;
    case Pixels::indexed:
      png.format = PNG_FORMAT_RGB_COLORMAP;
      png.colormap_entries = static_cast<png_uint_32>(colours.size() / 3);
      bytes_a_pixel = 1;
      colour_map = colours.data();
      break;
  }
  // A negative size converts to a huge value here, but the test below refuses it before `needed`
  // is compared.
  const auto needed = static_cast<std::size_t>(bytes_a_pixel) *
                      static_cast<std::size_t>(picture.width) *
                      static_cast<std::size_t>(picture.height);
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() < needed)
    return false;
  if (picture.format == Pixels::indexed && (colours.size() < 3 || colours.size() > 3 * 256))
    return false;
  // The 0 asks for no conversion to 8 bits, and the positive row stride means the top row comes
  // first.
  const int ok = png_image_write_to_file(&png, path.c_str(), 0, picture.pixels.data(),
                                         bytes_a_pixel * picture.width, colour_map);
  png_image_free(&png);
  return ok != 0;
}

}  // namespace host::png
