#pragma once
// Pictures for tests that compare what a window shows with screenshots: a
// PNG file read back as the renderer's RGB image, and a screen image scaled
// as the window shows it.

#include <png.h>

#include <filesystem>

#include "host/render/layout.hpp"
#include "host/render/render.hpp"

namespace support {

// An unreadable file gives an empty image.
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

// `screen` as a window shows it in `r`.
inline host::render::Image scaled(const host::render::Image& screen, host::render::Rect r) {
  host::render::Image out;
  host::render::PictureScaler().scale(screen, r.width, r.height, out);
  return out;
}

}  // namespace support
