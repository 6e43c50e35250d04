#pragma once
// What the page holds after the messages the server sent it, read back the
// way the page's script reads them, so tests can check that the changes sent
// bring the page to the machine's screen.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "host/web/protocol.hpp"

namespace web_test {

struct PageModel {
  int mode = 0;
  std::array<std::uint8_t, 4000> cells{};
  int cursor_row = 0, cursor_column = 0;
  std::uint32_t blink_ms = 0;
  std::array<std::uint8_t, 64000> pixels{};
  std::array<std::uint8_t, 768> palette{};

  static unsigned u16(const host::web::Message& m, std::size_t i) {
    return m.at(i) | (unsigned{m.at(i + 1)} << 8);
  }

  // Throws on a message the page could not read.
  void apply(const host::web::Message& m) {
    using host::web::ToPage;
    switch (static_cast<ToPage>(m.at(0))) {
      case ToPage::mode:
        mode = m.at(1);
        return;
      case ToPage::text: {
        cursor_row = m.at(1);
        cursor_column = m.at(2);
        blink_ms = static_cast<std::uint32_t>(u16(m, 3) | (u16(m, 5) << 16));
        std::size_t p = 7;
        while (p < m.size()) {
          const unsigned first = u16(m, p), count = u16(m, p + 2);
          p += 4;
          if (count == 0 || 2 * (first + count) > cells.size() || p + 2 * count > m.size())
            throw std::runtime_error("a run outside the screen");
          std::memcpy(cells.data() + 2 * first, m.data() + p, 2 * count);
          p += 2 * count;
        }
        return;
      }
      case ToPage::palette: {
        const std::size_t first = m.at(1), count = m.at(2) + 1u;
        if (first + count > 256 || m.size() != 3 + 3 * count)
          throw std::runtime_error("a palette message of the wrong size");
        std::memcpy(palette.data() + 3 * first, m.data() + 3, 3 * count);
        return;
      }
      case ToPage::pixels: {
        const std::size_t first = m.at(1), count = m.at(2);
        if (first + count > 200 || m.size() != 3 + 320 * count)
          throw std::runtime_error("a pixels message of the wrong size");
        std::memcpy(pixels.data() + 320 * first, m.data() + 3, 320 * count);
        return;
      }
      case ToPage::speaker:
      case ToPage::beep:
        return;
    }
    throw std::runtime_error("a message of no known type");
  }
  void apply(const std::vector<host::web::Message>& messages) {
    for (const auto& m : messages)
      apply(m);
  }
};

}  // namespace web_test
