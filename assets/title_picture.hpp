#pragma once
// The title page's picture: one screen image of 80 x 25 cells, row by row,
// each cell its code page 437 character and then its attribute. Made from
// title_picture.txt (see README.md); the program holds it as constant data.

#include <array>
#include <cstdint>

namespace assets {

extern const std::array<std::uint8_t, 4000> title_picture;

}  // namespace assets
