// Draws the program's icon: the letter B on one of its panels.
//
//   make_icon SIZE OUTPUT.png     a SIZE x SIZE PNG with transparency

#include <cstdlib>
#include <iostream>
#include <string>

#include "host/png/png_file.hpp"
#include "icon.hpp"

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < icon::grid || size > 1024) {
    std::cerr << "usage: make_icon SIZE OUTPUT.png (SIZE from " << icon::grid << " to 1024)\n";
    return 2;
  }
  const icon::RgbaImage image = icon::make_icon(size);
  if (!host::png::write(argv[2], {.width = size,
                                  .height = size,
                                  .format = host::png::Pixels::rgba,
                                  .pixels = image.rgba})) {
    std::cerr << "make_icon: cannot write " << argv[2] << '\n';
    return 2;
  }
  return 0;
}
