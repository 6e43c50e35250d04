#include "icon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using host::render::Image;

Image solid_blocks() {
  // 4 x 2: left half red (200) over green (100); right half all blue (60).
  Image in;
  in.resize(4, 2);
  const std::uint8_t pixels[2][4][3] = {
      {{200, 0, 0}, {200, 0, 0}, {0, 0, 60}, {0, 0, 60}},
      {{0, 100, 0}, {0, 100, 0}, {0, 0, 60}, {0, 0, 60}},
  };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c)
        in.rgb[static_cast<std::size_t>(3 * (4 * y + x) + c)] = pixels[y][x][c];
  return in;
}

TEST(Icon, ScalingAveragesTheAreaEachPixelCovers) {
  struct Case {
    int width, height;
    int x, y;
    host::render::Rgb8 expected;
  };
  const Case cases[] = {
      {2, 1, 0, 0, {100, 50, 0}},                              // the left half's two rows, averaged
      {2, 1, 1, 0, {0, 0, 60}},   {1, 2, 0, 0, {100, 0, 30}},  // the top row's two halves
      {1, 2, 0, 1, {0, 50, 30}},  {4, 2, 0, 1, {0, 100, 0}},   // the same size keeps every pixel
  };
  const Image in = solid_blocks();
  for (const Case& c : cases) {
    Image out;
    icon::scale(in, c.width, c.height, out);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    EXPECT_EQ(out.at(c.x, c.y), c.expected) << c.width << "x" << c.height << " at " << c.x;
  }
}

// The picture keeps the monitor's 4:3 shape: clear rows above and below,
// opaque between, and its colours on average those of the whole title page.
TEST(Icon, TheTitlePictureSitsAt4To3InTheSquare) {
  const Image title = icon::title_picture();
  ASSERT_EQ(title.width, 720);
  ASSERT_EQ(title.height, 400);
  double title_mean[3] = {};
  for (std::size_t i = 0; i < title.rgb.size(); ++i)
    title_mean[i % 3] += title.rgb[i];
  for (double& m : title_mean)
    m /= 720.0 * 400.0;

  struct Case {
    int size, clear_rows;
  };
  for (const Case c : {Case{32, 4}, Case{48, 6}, Case{64, 8}, Case{128, 16}, Case{256, 32}}) {
    const icon::RgbaImage out = icon::make_icon(title, c.size);
    ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(4 * c.size * c.size));
    double mean[3] = {};
    for (int y = 0; y < c.size; ++y) {
      const bool clear = y < c.clear_rows || y >= c.size - c.clear_rows;
      for (int x = 0; x < c.size; ++x) {
        const std::size_t at = 4 * static_cast<std::size_t>(y * c.size + x);
        ASSERT_EQ(out.rgba[at + 3], clear ? 0 : 255) << c.size << " row " << y;
        for (std::size_t k = 0; k < 3; ++k)
          mean[k] += out.rgba[at + k];
      }
    }
    const double picture_pixels = double(c.size) * (c.size - 2 * c.clear_rows);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(mean[k] / picture_pixels, title_mean[k], 1.0) << c.size << " channel " << k;
  }
}

// An icon shows no cursor. The hardware cursor starts on the top left cell,
// which in the title picture is a blank: every pixel of it one colour.
TEST(Icon, TheTitlePictureShowsNoCursor) {
  const Image title = icon::title_picture();
  for (int y = 0; y < host::render::cell_height; ++y)
    for (int x = 0; x < host::render::cell_width; ++x)
      ASSERT_EQ(title.at(x, y), title.at(0, 0)) << x << "," << y;
}

}  // namespace
