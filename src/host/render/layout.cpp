/*
 * Places a 4:3 picture in a window and resizes images in two passes. ColumnScaler first brings
 * every row to the output width, averaging source columns by how much of each output column they
 * cover. PictureScaler then builds each output row from one or two of those narrowed rows, as
 * row_blends lays down. Both passes use whole-number weights in 65536ths, and both keep their
 * tables between calls, rebuilding them only when the sizes they depend on change.
 */
#include "host/render/layout.hpp"

#include <algorithm>
#include <cstdint>

namespace host::render {

// A 1920 x 1080 window without integer scaling gives a 1440 x 1080 picture at x 240, y 0. An empty
// window gives an empty rectangle.
Rect picture_rect(int width, int height, Scaling scaling) {
  if (width <= 0 || height <= 0)
    return {};
  // The tallest 4:3 picture the window holds.
  int h = std::min(height, width * aspect_height / aspect_width);
  // A window too small for even one whole multiple keeps the fractional height instead of
  // shrinking to nothing.
  if (const int scale = h / display_lines; scaling == Scaling::integer && scale >= 1)
    h = scale * display_lines;
  const int w = std::min(width, (h * aspect_width + aspect_height / 2) / aspect_height);
  return {(width - w) / 2, (height - h) / 2, w, h};
}

std::vector<RowBlend> row_blends(int rows, int height) {
  std::vector<RowBlend> blends(static_cast<std::size_t>(std::max(height, 0)));
  if (rows <= 0 || height <= 0)
    return blends;
  const int repeat = std::max(1, height / rows);
  constexpr std::int64_t whole = std::int64_t{1} << ColumnScaler::weight_bits;
  const std::int64_t repeated = std::int64_t{repeat} * rows;
  for (int y = 0; y < height; ++y) {
    // The centre of output row y among the repeated rows' centres, in
    // (2 * height)ths of a row.
    const std::int64_t at = (2 * std::int64_t{y} + 1) * repeated - height;
    // Lines centred at or above the first row's centre have nothing above to blend with and keep
    // the default entry.
    if (at <= 0)
      continue;
    const std::int64_t row = at / (2 * height), part = at % (2 * height);
    // The last repeated row is its own neighbour, which keeps the index inside the picture.
    const std::int64_t next = std::min(row + 1, repeated - 1);
    RowBlend& b = blends[static_cast<std::size_t>(y)];
    b.first = b.second = static_cast<int>(row / repeat);
    if (const auto weight = (part * whole + height) / (2 * height);
        weight > 0 && next / repeat != row / repeat) {
      b.second = static_cast<int>(next / repeat);
      b.weight = static_cast<int>(weight);
    }
  }
  return blends;
}

void PictureScaler::scale(const Image& in, int width, int height, Image& out) {
  // Columns go first: narrow_ then has the output width but still in.height rows, which is what
  // the row numbers in blends_ refer to.
  columns_.scale(in, width, narrow_);
  if (rows_ != in.height || blends_.size() != static_cast<std::size_t>(std::max(height, 0))) {
    rows_ = in.height;
    blends_ = row_blends(in.height, height);
  }
  out.resize(width, height);
  const auto row_bytes = 3 * static_cast<std::size_t>(std::max(width, 0));
  for (std::size_t y = 0; y < blends_.size(); ++y) {
    const RowBlend& b = blends_[y];
    std::uint8_t* dst = out.rgb.data() + y * row_bytes;
    const std::uint8_t* first = narrow_.rgb.data() + static_cast<std::size_t>(b.first) * row_bytes;
    if (b.weight == 0) {
      std::copy(first, first + row_bytes, dst);
      continue;
    }
    const std::uint8_t* second =
        narrow_.rgb.data() + static_cast<std::size_t>(b.second) * row_bytes;
    constexpr int whole = 1 << ColumnScaler::weight_bits, half = whole / 2;
    for (std::size_t i = 0; i < row_bytes; ++i)
      dst[i] =
          static_cast<std::uint8_t>(((whole - b.weight) * first[i] + b.weight * second[i] + half) >>
                                    ColumnScaler::weight_bits);
  }
}

void ColumnScaler::scale(const Image& in, int width, Image& out) {
  out.resize(width, in.height);
  if (width <= 0 || in.width <= 0)
    return;
  if (in.width != from_ || width != to_) {
    // On a line of in.width * width units, source column i covers
    // [i * width, (i + 1) * width) and output column j covers
    // [j * in.width, (j + 1) * in.width): every overlap is a whole number,
    // and each output column's overlaps add up to in.width.
    from_ = in.width;
    to_ = width;
    first_.assign(static_cast<std::size_t>(width), 0);
    begin_.assign(1, 0);
    weights_.clear();
    for (int j = 0; j < width; ++j) {
      // Going from 4 columns to 3, output column 0 covers units 0 to 4: 3 from source column 0 and
      // 1 from column 1, giving weights 49152 and 16384.
      const int begin = j * from_, end = (j + 1) * from_;
      first_[static_cast<std::size_t>(j)] = begin / to_;
      // Each weight in 65536ths of the column, rounded so that they still
      // add up to 65536 and a plain colour stays exact.
      constexpr std::int64_t whole = std::int64_t{1} << weight_bits;
      std::int64_t covered = 0;
      for (int i = begin / to_; i < from_ && i * to_ < end; ++i) {
        const int overlap = std::min(end, (i + 1) * to_) - std::max(begin, i * to_);
        // Each weight is the difference between two rounded running totals, so rounding errors
        // cancel and the last total is exactly 65536.
        const std::int64_t before = (covered * whole + from_ / 2) / from_;
        covered += overlap;
        weights_.push_back(static_cast<int>((covered * whole + from_ / 2) / from_ - before));
      }
      // begin_ has one entry more than there are output columns, so column j's weights run from
      // begin_[j] up to begin_[j + 1].
      begin_.push_back(static_cast<int>(weights_.size()));
    }
  }
  const auto row_bytes_in = 3 * static_cast<std::size_t>(in.width);
  const auto row_bytes_out = 3 * static_cast<std::size_t>(width);
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* src = in.rgb.data() + static_cast<std::size_t>(y) * row_bytes_in;
    std::uint8_t* dst = out.rgb.data() + static_cast<std::size_t>(y) * row_bytes_out;
    for (std::size_t j = 0; j < first_.size(); ++j) {
      const std::uint8_t* p = src + 3 * static_cast<std::size_t>(first_[j]);
      // Half a unit, so that the shift rounds.
      constexpr int half = 1 << (weight_bits - 1);
      // As the weights add up to 65536, a sum is at most 255 * 65536 + 32768, which fits an int
      // and shifts down to no more than 255.
      int r = half, g = half, b = half;
      for (int k = begin_[j]; k < begin_[j + 1]; ++k, p += 3) {
        const int w = weights_[static_cast<std::size_t>(k)];
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      dst[3 * j] = static_cast<std::uint8_t>(r >> weight_bits);
      dst[3 * j + 1] = static_cast<std::uint8_t>(g >> weight_bits);
      dst[3 * j + 2] = static_cast<std::uint8_t>(b >> weight_bits);
    }
  }
}

}  // namespace host::render
