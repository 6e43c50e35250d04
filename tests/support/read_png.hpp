#pragma once
// A PNG file read back as the renderer's RGB image, for tests that compare
// screenshots with what was drawn. An unreadable file gives an empty image.

#include <png.h>

#include <filesystem>

#include "host/render/render.hpp"

namespace support {

inline host::render::Image read_png(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  host::render::Image img;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    return img;
  png.format = PNG_FORMAT_RGB;
  img.resize(static_cast<int>(png.width), static_cast<int>(png.height));
  if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr))
    img = {};
  return img;
}

}  // namespace support
