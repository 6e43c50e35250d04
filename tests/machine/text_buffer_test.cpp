/*
 * Checks the 80 by 25 text screen as cells and as its 4000 raw bytes, and the packing of colours
 * into an attribute byte.
 */
#include "machine/text_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace machine {
namespace {

TEST(TextBuffer, CellIsCharacterThenAttributeRowByRow) {
  TextBuffer t;
  t.set_cell({2, 3}, 'Q', 0x1E);
  const auto b = t.bytes();
  // Row 2, column 3 lies at (2 - 1) * 160 + (3 - 1) * 2 = 164, with its attribute in the next
  // byte.
  EXPECT_EQ(b[160 + 4], 'Q');
  EXPECT_EQ(b[160 + 5], 0x1E);
}

TEST(TextBuffer, ScrollLosesRowOneAndFillsRowTwentyFive) {
  TextBuffer t;
  t.set_cell({1, 1}, 'a', 0x07);
  t.set_cell({2, 1}, 'b', 0x4E);
  t.set_cell({25, 80}, 'z', 0x07);
  t.scroll_up(0x4F);
  EXPECT_EQ(t.character({1, 1}), 'b');
  EXPECT_EQ(t.attribute({1, 1}), 0x4E);
  EXPECT_EQ(t.character({24, 80}), 'z');
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(t.character({25, c}), ' ');
    EXPECT_EQ(t.attribute({25, c}), 0x4F);
  }
}

TEST(TextBuffer, CopyReplacesFromTheFirstByte) {
  TextBuffer t;
  std::vector<std::uint8_t> image(4000);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 7);
  t.copy_from(image);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), t.bytes().begin()));
}

TEST(Attribute, BitsAsTheAdapterReadsThem) {
  // 0x80 for blink, 4 << 4 = 0x40 for the background and 10 for the foreground make 0xCA.
  EXPECT_EQ(Attribute::make(10, 4, true), 0xCA);
  EXPECT_EQ(Attribute::foreground(0xCA), 10);
  EXPECT_EQ(Attribute::background(0xCA), 4);
  EXPECT_TRUE(Attribute::blink(0xCA));
}

}  // namespace
}  // namespace machine
