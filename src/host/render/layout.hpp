#pragma once
// How the picture sits in a window: the monitor's 4:3 shape, letterboxed.

#include "host/render/render.hpp"

namespace host::render {

// The monitor shows 400 scan lines in both modes: the text mode's 400, and
// mode 19's 200 each drawn twice. Both fill the same 4:3 picture, so pixels
// are taller than wide.
inline constexpr int display_lines = 400;
// The monitor's picture, width to height.
inline constexpr int aspect_width = 4;
inline constexpr int aspect_height = 3;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// How the picture is fitted to a window.
enum class Scaling {
  // The largest 4:3 picture the window holds: each line repeated the largest
  // whole number of times that fits, the rest made up by blending only
  // where two lines meet, so that the picture stays sharp.
  sharp,
  // Whole multiples of the scan lines only, however much border that
  // leaves; a window too small for one time the lines is filled at 4:3.
  integer,
};

// Where the picture goes in a window of `width` x `height`, centred.
Rect picture_rect(int width, int height, Scaling scaling = Scaling::sharp);

// Resamples an image to another width, each output column the average of
// the source columns it covers, weighted by how much of each; rows are kept.
// Holds its weights between calls, as the window scales every frame alike.
class ColumnScaler {
 public:
  // Each column's weights are in 2^weight_bits ths of it.
  static constexpr int weight_bits = 16;

  void scale(const Image& in, int width, Image& out);

 private:
  int from_ = 0;
  int to_ = 0;
  // Output column j takes source columns first_[j] on, with the weights
  // weights_[begin_[j]] to weights_[begin_[j + 1] - 1].
  std::vector<int> first_;
  std::vector<int> begin_;
  std::vector<int> weights_;
};

// Resamples rows as a sharp filter does: each source row is repeated the
// largest whole number of times that fits the output (at least once), and
// that image is scaled linearly to the output's height, so that only the
// output rows where two source rows meet are blends. Output row y of
// `height` is source row first[y] weighted 65536 - weight[y] with row
// second[y] weighted weight[y]; a whole multiple gives weights of 0.
struct RowBlend {
  int first = 0, second = 0, weight = 0;
  friend bool operator==(const RowBlend&, const RowBlend&) = default;
};
std::vector<RowBlend> row_blends(int rows, int height);

// An image scaled to the picture's size: columns by the ColumnScaler, rows
// by the sharp filter. What the window shows, and the browser page.
class PictureScaler {
 public:
  void scale(const Image& in, int width, int height, Image& out);

 private:
  ColumnScaler columns_;
  Image narrow_;
  int rows_ = 0;
  std::vector<RowBlend> blends_;
};

}  // namespace host::render
