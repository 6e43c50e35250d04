/*
 * Decodes one message at a time into the fields of a PageScreen, choosing the layout by the first
 * byte. Each case checks sizes and ranges before it writes, so a refused message leaves the last
 * good screen whole. Messages carry partial changes, so they must be applied in the order sent.
 */
#include "web/page_screen.hpp"

#include <algorithm>

namespace web_test {

using host::web::ToPage;

namespace {

// Low byte first: 0x34 0x12 gives 0x1234. Nothing is checked here; the caller ensures that i + 1
// is inside `b`.
unsigned get16(std::span<const std::uint8_t> b, std::size_t i) {
  return b[i] | (unsigned{b[i + 1]} << 8);
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t i) {
  return get16(b, i) | (std::uint32_t{get16(b, i + 2)} << 16);
}

}  // namespace

std::array<std::uint8_t, machine::screen_image_bytes> PageScreen::blank_cells() {
  std::array<std::uint8_t, machine::screen_image_bytes> cells{};
  const machine::TextBuffer power_on;
  const auto blank = power_on.bytes();
  std::copy(blank.begin(), blank.end(), cells.begin());
  return cells;
}

bool PageScreen::apply(std::span<const std::uint8_t> m) {
  if (m.empty())
    return false;
  switch (static_cast<ToPage>(m[0])) {
    case ToPage::mode:
      if (m.size() != 2)
        return false;
      mode = m[1];
      return true;
    case ToPage::text: {
      constexpr std::size_t header = 7, run_header = 4;
      if (m.size() < header)
        return false;
      // Every run checked before any is taken in.
      for (std::size_t p = header; p < m.size();) {
        if (p + run_header > m.size())
          return false;
        const std::size_t first = get16(m, p), count = get16(m, p + 2);
        p += run_header;
        // A cell is two bytes: in a 4000-byte screen, first 1999 with count 1 ends at 4000 and
        // fits, count 2 does not.
        if (count == 0 || 2 * (first + count) > cells.size() || p + 2 * count > m.size())
          return false;
        p += 2 * count;
      }
      cursor_row = m[1];
      cursor_column = m[2];
      blink_ms = get32(m, 3);
      // Needs no checks, since the first pass walked these same runs; where runs overlap, the
      // later one wins.
      for (std::size_t p = header; p < m.size();) {
        const std::size_t first = get16(m, p), count = get16(m, p + 2);
        p += run_header;
        std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(p), 2 * count,
                    cells.begin() + static_cast<std::ptrdiff_t>(2 * first));
        p += 2 * count;
      }
      return true;
    }
    case ToPage::palette: {
      if (m.size() < 3)
        return false;
      // The byte holds the count less one, so 255 means all 256 entries, which fit only from entry
      // 0.
      const std::size_t first = m[1], count = m[2] + 1u;
      if (first + count > 256 || m.size() != 3 + 3 * count)
        return false;
      std::copy(m.begin() + 3, m.end(), palette.begin() + static_cast<std::ptrdiff_t>(3 * first));
      return true;
    }
    case ToPage::pixels: {
      constexpr std::size_t row = machine::vga_width;
      if (m.size() < 3)
        return false;
      // Here the count is sent as it is; zero passes with a bare three-byte message and copies
      // nothing.
      const std::size_t first = m[1], count = m[2];
      if (first + count > machine::vga_height || m.size() != 3 + row * count)
        return false;
      std::copy(m.begin() + 3, m.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * first));
      return true;
    }
    case ToPage::speaker:
      return m.size() == 12;
    case ToPage::beep:
      return m.size() == 3;
  }
  return false;
}

}  // namespace web_test
