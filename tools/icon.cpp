#include "icon.hpp"

#include "host/render/layout.hpp"
#include "machine/text_buffer.hpp"
#include "title_picture.hpp"

namespace icon {

namespace {

// Rows become columns, so that the column scaler can scale the height too.
host::render::Image transposed(const host::render::Image& in) {
  host::render::Image out;
  out.resize(in.height, in.width);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const auto from = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(in.width) +
                             static_cast<std::size_t>(x));
      const auto to = 3 * (static_cast<std::size_t>(x) * static_cast<std::size_t>(in.height) +
                           static_cast<std::size_t>(y));
      for (std::size_t c = 0; c < 3; ++c)
        out.rgb[to + c] = in.rgb[from + c];
    }
  }
  return out;
}

}  // namespace

void scale(const host::render::Image& in, int width, int height, host::render::Image& out) {
  host::render::ColumnScaler scaler;
  host::render::Image narrow;
  scaler.scale(in, width, narrow);
  host::render::Image low;
  scaler.scale(transposed(narrow), height, low);
  out = transposed(low);
}

host::render::Image title_picture() {
  machine::TextBuffer text;
  text.copy_from(assets::title_picture);
  host::render::Image image;
  // Row 0 is off the screen: no cell shows the cursor.
  host::render::render_text(text, {0, 0}, true, image);
  return image;
}

RgbaImage make_icon(const host::render::Image& picture, int size) {
  const int height = (size * 3 + 2) / 4;
  const int top = (size - height) / 2;
  host::render::Image scaled;
  scale(picture, size, height, scaled);
  RgbaImage out{size, std::vector<std::uint8_t>(
                          4 * static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < size; ++x) {
      const auto from = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                             static_cast<std::size_t>(x));
      const auto to = 4 * (static_cast<std::size_t>(y + top) * static_cast<std::size_t>(size) +
                           static_cast<std::size_t>(x));
      for (std::size_t c = 0; c < 3; ++c)
        out.rgba[to + c] = scaled.rgb[from + c];
      out.rgba[to + 3] = 255;
    }
  }
  return out;
}

}  // namespace icon
