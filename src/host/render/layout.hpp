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

// Where the picture goes in a window of `width` x `height`, centred. When the
// window holds two or more times the scan lines, each line takes the same
// whole number of window rows, however much border that leaves; a smaller
// window is filled at the 4:3 shape, as one integer scale would leave it
// too small or not fit at all.
Rect picture_rect(int width, int height);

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

}  // namespace host::render
