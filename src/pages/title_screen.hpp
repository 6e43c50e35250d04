#pragma once
// The title page's pause, where a test can count it.

#include <cstdint>

namespace pages {

// A fixed amount of counting, not a time: on a faster processor the pause is
// shorter. Ten passes; each sets `counter` to 0 and steps it once for every k
// in 3j, 5j, 7j, ... below 10000, for every odd j from 3 to 9999, so that each
// pass ends at 16,877. All of it is signed 16-bit arithmetic; the largest
// value met is 3 x 9999 = 29,997, so nothing overflows.
template <typename Counter>
void count_title_pause(Counter& counter) {
  for (int pass = 0; pass < 10; ++pass) {
    counter = std::int16_t{0};
    for (std::int16_t j = 3; j < 10000; j = static_cast<std::int16_t>(j + 2)) {
      for (auto k = static_cast<std::int16_t>(3 * j); k < 10000;
           k = static_cast<std::int16_t>(k + 2 * j)) {
        counter = static_cast<std::int16_t>(counter + 1);
      }
    }
  }
}

}  // namespace pages
