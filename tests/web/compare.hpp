#pragma once
// The page's pictures against the headless screenshots: the picture the
// page gives back as base64 RGB, and what differs from the one wanted.

#include <string>

#include "host/render/render.hpp"
#include "web/devtools.hpp"

namespace web_test {

// Empty when the two are the same, pixel for pixel; else how they differ.
inline std::string mismatch(const host::render::Image& want, const host::render::Image& got) {
  if (want.width != got.width || want.height != got.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", not " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  int wrong = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      if (!(want.at(x, y) == got.at(x, y))) {
        if (wrong++ == 0) {
          first_x = x;
          first_y = y;
        }
      }
    }
  }
  if (wrong == 0)
    return {};
  const auto w = want.at(first_x, first_y), g = got.at(first_x, first_y);
  return std::to_string(wrong) + " pixels differ, the first at " + std::to_string(first_x) + "," +
         std::to_string(first_y) + ": " + std::to_string(g.r) + "," + std::to_string(g.g) + "," +
         std::to_string(g.b) + " for " + std::to_string(w.r) + "," + std::to_string(w.g) + "," +
         std::to_string(w.b);
}

// The picture of `width` x `height` in `base64` RGB; empty if it is not that size.
inline host::render::Image image_of(int width, int height, const std::string& base64) {
  host::render::Image img;
  img.resize(width, height);
  const auto rgb = from_base64(base64);
  if (rgb.size() == img.rgb.size())
    img.rgb = rgb;
  else
    img.resize(0, 0);
  return img;
}

}  // namespace web_test
