// Where the 4:3 picture goes in a window, and how its columns are resampled.

#include "host/render/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace host::render {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << r.width << " x " << r.height << " at " << r.x << ", " << r.y;
}

void PrintTo(const RowBlend& b, std::ostream* os) {
  *os << b.first << "/" << b.second << " at " << b.weight;
}

namespace {

TEST(PictureRect, FourThreeLetterboxedSharpFillsIntegerKeepsWholeMultiples) {
  struct Case {
    int width, height;
    Rect sharp, integer;
  };
  const Case cases[] = {
      // One time the lines: the picture just fills the window either way.
      {534, 400, {0, 0, 533, 400}, {0, 0, 533, 400}},
      {720, 400, {93, 0, 533, 400}, {93, 0, 533, 400}},
      // Between one and two times.
      {800, 600, {0, 0, 800, 600}, {133, 100, 533, 400}},
      {1366, 768, {171, 0, 1024, 768}, {416, 184, 533, 400}},
      {1000, 2000, {0, 625, 1000, 750}, {233, 800, 533, 400}},
      // Two times and more: full screens, and the window's own sizes.
      {1067, 800, {0, 0, 1067, 800}, {0, 0, 1067, 800}},
      {1280, 1024, {0, 32, 1280, 960}, {106, 112, 1067, 800}},
      {1920, 1080, {240, 0, 1440, 1080}, {426, 140, 1067, 800}},
      {1920, 1200, {160, 0, 1600, 1200}, {160, 0, 1600, 1200}},
      {2560, 1440, {320, 0, 1920, 1440}, {480, 120, 1600, 1200}},
      {3840, 2160, {480, 0, 2880, 2160}, {586, 80, 2667, 2000}},
      // A phone's page upright (390 x 708 CSS pixels at 3 device pixels
      // each) and on its side (844 x 339).
      {1170, 2124, {0, 623, 1169, 877}, {51, 662, 1067, 800}},
      {2532, 1017, {588, 0, 1356, 1017}, {732, 108, 1067, 800}},
      // Smaller than the picture: shrunk to fit.
      {320, 240, {0, 0, 320, 240}, {0, 0, 320, 240}},
      {400, 100, {133, 0, 133, 100}, {133, 0, 133, 100}},
      {0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_rect(c.width, c.height), c.sharp) << c.width << " x " << c.height;
    EXPECT_EQ(picture_rect(c.width, c.height, Scaling::integer), c.integer)
        << c.width << " x " << c.height << ", integer";
  }
}

TEST(RowBlends, WholeMultiplesRepeatAndTheRestBlendsOnlyWhereTwoRowsMeet) {
  struct Case {
    int rows, height;
    std::vector<RowBlend> expected;
  };
  const Case cases[] = {
      {2, 4, {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}}},
      {2, 3, {{0, 0, 0}, {0, 1, 32768}, {1, 1, 0}}},
      // Two times, then the fifth row from blending: one blended row only.
      {2, 5, {{0, 0, 0}, {0, 0, 0}, {0, 1, 32768}, {1, 1, 0}, {1, 1, 0}}},
      {3, 2, {{0, 1, 16384}, {1, 2, 49152}}},
      {0, 2, {{0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(row_blends(c.rows, c.height), c.expected) << c.rows << " to " << c.height;

  // The text screen's 400 lines and mode 19's 200 on the usual screens.
  for (const int rows : {400, 200}) {
    for (const int height : {800, 960, 1017, 1080, 1440, 2160}) {
      const std::vector<RowBlend> blends = row_blends(rows, height);
      const std::string what = std::to_string(rows) + " to " + std::to_string(height);
      // How many output rows blend source rows i and i + 1.
      std::vector<int> blended(static_cast<std::size_t>(rows));
      int last = 0;
      for (const RowBlend& b : blends) {
        // In order, each row from itself or its next, and none skipped.
        ASSERT_TRUE(b.first == last || b.first == last + 1) << what;
        ASSERT_EQ(b.second, b.weight == 0 ? b.first : b.first + 1) << what;
        blended[static_cast<std::size_t>(b.first)] += b.weight != 0;
        last = b.first;
      }
      EXPECT_EQ(last, rows - 1) << what;
      // The blend between two lines spans one repeated line, which is
      // less than two output rows: the picture stays sharp.
      EXPECT_LE(*std::max_element(blended.begin(), blended.end()), height % rows == 0 ? 0 : 2)
          << what;
    }
  }
}

TEST(PictureScaler, ColumnsAveragedRowsSharp) {
  // Black over white, as one column of two rows.
  Image in;
  in.resize(1, 2);
  in.rgb = {0, 0, 0, 255, 255, 255};
  struct Case {
    int width, height;
    std::vector<int> column;
  };
  const Case cases[] = {
      {1, 2, {0, 255}},
      {1, 4, {0, 0, 255, 255}},
      {1, 5, {0, 0, 128, 255, 255}},
      {2, 3, {0, 128, 255}},
  };
  PictureScaler scaler;
  for (const Case& c : cases) {
    Image out;
    scaler.scale(in, c.width, c.height, out);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    std::vector<int> column;
    for (int y = 0; y < c.height; ++y) {
      column.push_back(out.at(0, y).r);
      EXPECT_EQ(out.at(c.width - 1, y), out.at(0, y));
    }
    EXPECT_EQ(column, c.column) << c.width << " x " << c.height;
  }
}

}  // namespace
}  // namespace host::render
