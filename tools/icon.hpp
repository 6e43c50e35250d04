#pragma once
// The program's icon: the title picture as the monitor shows it (4:3),
// scaled into a square and centred, with clear rows above and below.

#include <cstdint>
#include <vector>

#include "host/render/render.hpp"

namespace icon {

// Packed 8-bit red, green, blue and alpha, row by row from the top left.
struct RgbaImage {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

// Averages `in` down (or up) to `width` x `height`, each output pixel the
// mean of the source area it covers.
void scale(const host::render::Image& in, int width, int height, host::render::Image& out);

// The title picture drawn by the adapter's text renderer, cursor hidden,
// blinking cells in their shown phase.
host::render::Image title_picture();

// `picture` at 4:3 in a `size` x `size` square.
RgbaImage make_icon(const host::render::Image& picture, int size);

}  // namespace icon
