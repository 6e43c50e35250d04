// Where the 4:3 picture goes in a window, and how its columns are resampled.

#include "host/render/layout.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace host::render {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << r.width << " x " << r.height << " at " << r.x << ", " << r.y;
}

namespace {

TEST(PictureRect, FourThreeLetterboxedWithWholeLineMultiplesFromTwoTimesOn) {
  struct Case {
    int width, height;
    Rect expected;
  };
  const Case cases[] = {
      // One time the lines: the picture just fills the window.
      {534, 400, {0, 0, 533, 400}},
      {720, 400, {93, 0, 533, 400}},
      // Between one and two times: filled, at 4:3.
      {800, 600, {0, 0, 800, 600}},
      {1366, 768, {171, 0, 1024, 768}},
      {1000, 2000, {0, 625, 1000, 750}},
      // Two times and more: whole multiples of 400 lines.
      {1067, 800, {0, 0, 1067, 800}},
      {1920, 1080, {426, 140, 1067, 800}},
      {1920, 1200, {160, 0, 1600, 1200}},
      {2560, 1440, {480, 120, 1600, 1200}},
      {3840, 2160, {586, 80, 2667, 2000}},
      // Smaller than the picture: shrunk to fit.
      {320, 240, {0, 0, 320, 240}},
      {400, 100, {133, 0, 133, 100}},
      {0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(picture_rect(c.width, c.height), c.expected) << c.width << " x " << c.height;
}

Image row(std::initializer_list<std::uint8_t> greys) {
  Image img;
  img.resize(static_cast<int>(greys.size()), 1);
  std::size_t i = 0;
  for (const std::uint8_t g : greys) {
    img.rgb[i++] = g;
    img.rgb[i++] = g;
    img.rgb[i++] = g;
  }
  return img;
}

std::vector<int> greys(const Image& img) {
  std::vector<int> out;
  for (int x = 0; x < img.width; ++x)
    out.push_back(img.at(x, 0).r);
  return out;
}

TEST(ColumnScaler, EachColumnAveragesWhatItCovers) {
  struct Case {
    Image in;
    int width;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {row({0, 255}), 3, {0, 128, 255}},    {row({0, 255}), 4, {0, 0, 255, 255}},
      {row({0, 90, 255}), 3, {0, 90, 255}}, {row({0, 90, 180, 255}), 2, {45, 218}},
      {row({0, 255, 0}), 2, {85, 85}},
  };
  ColumnScaler scaler;
  for (const Case& c : cases) {
    Image out;
    scaler.scale(c.in, c.width, out);
    EXPECT_EQ(out.height, 1);
    EXPECT_EQ(greys(out), c.expected) << c.in.width << " to " << c.width;
  }
}

TEST(ColumnScaler, TextScreenWidthKeepsAPlainColourExact) {
  Image in;
  in.resize(720, 2);
  for (std::size_t i = 0; i < in.rgb.size(); i += 3) {
    in.rgb[i] = 170;
    in.rgb[i + 1] = 85;
    in.rgb[i + 2] = 0;
  }
  ColumnScaler scaler;
  for (const int width : {533, 1067, 1600, 300}) {
    Image out;
    scaler.scale(in, width, out);
    ASSERT_EQ(out.width, width);
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(out.at(x, 1), (Rgb8{170, 85, 0})) << width << " at " << x;
  }
}

}  // namespace
}  // namespace host::render
