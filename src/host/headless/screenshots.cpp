#include "host/headless/screenshots.hpp"

#include <png.h>

#include <cstdio>
#include <system_error>

namespace host {

bool write_png(const std::filesystem::path& path, const render::Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const int ok =
      png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 3 * image.width, nullptr);
  png_image_free(&png);
  return ok != 0;
}

bool ScreenshotWriter::prepare(std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec || !std::filesystem::is_directory(folder_)) {
    error = "cannot make the screenshot folder " + folder_.string() +
            (ec ? ": " + ec.message() : std::string());
    return false;
  }
  return true;
}

void ScreenshotWriter::take(const machine::Machine& m, std::string_view event) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d-%.*s.png", ++taken_, static_cast<int>(event.size()),
                event.data());
  render::render_screen(m, true, image_);
  const auto path = folder_ / name;
  if (!write_png(path, image_) && error_.empty())
    error_ = "cannot write the screenshot " + path.string();
}

}  // namespace host
