#pragma once
// The program's icon: the letter B of the adapter's 8 x 16 font in yellow on
// one of the program's blue panels, light cyan frame and dark shadow, laid
// out on a 16 x 16 grid and drawn at a whole number of pixels a grid cell,
// so that it stays sharp at every size from 16 pixels up.

#include <cstdint>
#include <vector>

#include "host/render/presenting.hpp"

namespace icon {

// The grid the mark is drawn on, in cells a side.
inline constexpr int grid = 16;

// What one grid cell shows.
enum class Part : std::uint8_t { clear, shadow, frame, panel, letter };

// The mark: row by row from the top left, `grid` x `grid` cells.
std::vector<Part> mark();

// The colour each part is drawn in (clear is transparent).
host::render::Rgb8 colour(Part part);

// Packed 8-bit red, green, blue and alpha, row by row from the top left.
struct RgbaImage {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

// The mark in a `size` x `size` square (`size` at least `grid`): each grid
// cell size / grid pixels a side, the rest a clear margin around it.
RgbaImage make_icon(int size);

}  // namespace icon
