#pragma once
// Keys as the program reads them: one code for a key with a character, 0 and
// the BIOS scan code for a key without one; and what a character typed on
// today's keyboards means on the PC's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/cp437.hpp"

namespace machine {

// BIOS scan codes of the keys without a character that a host can type.
enum class ScanCode : std::uint8_t {
  ctrl_at = 3,    // Ctrl-@ (Ctrl-2, Ctrl-Space)
  back_tab = 15,  // Shift-Tab
  f1 = 59,
  f2 = 60,
  f3 = 61,
  f4 = 62,
  f5 = 63,
  f6 = 64,
  f7 = 65,
  f8 = 66,
  f9 = 67,
  f10 = 68,
  home = 71,
  up = 72,
  page_up = 73,
  left = 75,
  right = 77,
  end = 79,
  down = 80,
  page_down = 81,
  insert = 82,
  del = 83,
  f11 = 133,
  f12 = 134,
};

// Every one of them.
inline constexpr std::array<ScanCode, 24> scan_codes = {
    ScanCode::ctrl_at, ScanCode::back_tab, ScanCode::f1,   ScanCode::f2,   ScanCode::f3,
    ScanCode::f4,      ScanCode::f5,       ScanCode::f6,   ScanCode::f7,   ScanCode::f8,
    ScanCode::f9,      ScanCode::f10,      ScanCode::home, ScanCode::up,   ScanCode::page_up,
    ScanCode::left,    ScanCode::right,    ScanCode::end,  ScanCode::down, ScanCode::page_down,
    ScanCode::insert,  ScanCode::del,      ScanCode::f11,  ScanCode::f12,
};

constexpr bool is_scan_code(std::uint8_t code) {
  for (const ScanCode s : scan_codes) {
    if (static_cast<std::uint8_t>(s) == code)
      return true;
  }
  return false;
}

// F1 to F12 by number.
constexpr ScanCode function_key(int n) {
  return n <= 10 ? static_cast<ScanCode>(static_cast<int>(ScanCode::f1) + n - 1)
                 : static_cast<ScanCode>(static_cast<int>(ScanCode::f11) + n - 11);
}

// The code of Ctrl-C: typed, it is the break key.
inline constexpr std::uint8_t ctrl_c = 0x03;

// One key press as the program will read it: one code for a key with a
// character, two (0, then the scan code) for a key without one.
class Key {
 public:
  constexpr Key() = default;
  // A key read as the one code `code` (any of 0 to 255).
  static constexpr Key single(std::uint8_t code) { return Key{code, 0, 1}; }
  static constexpr Key extended(ScanCode scan_code) {
    return Key{0, static_cast<std::uint8_t>(scan_code), 2};
  }

  std::uint8_t code(std::size_t i) const { return codes_[i]; }
  std::size_t code_count() const { return count_; }
  // Ctrl-C, which the program never reads: it stops the program.
  constexpr bool is_break() const { return count_ == 1 && codes_[0] == ctrl_c; }

  friend constexpr bool operator==(const Key&, const Key&) = default;

 private:
  constexpr Key(std::uint8_t first, std::uint8_t second, std::uint8_t count)
      : codes_{first, second}, count_(count) {}
  std::array<std::uint8_t, 2> codes_{};
  std::uint8_t count_ = 1;
};

// A character typed as text (a window's text input, a terminal's UTF-8): its
// code page 437 code, the pictures of control codes included (§ is 21, ⌂ is
// 0x7F), so that every glyph the pages show can be typed. The pictures of the
// codes that keys give (Ctrl-C, Backspace, Tab, Ctrl-J, Enter, Escape) are
// not: a pasted heart must not be the break key. Control characters and what
// the code page lacks give nothing.
constexpr std::optional<std::uint8_t> typed_character(char32_t c) {
  if (c < 0x20 || c == 0x7F)
    return std::nullopt;
  const auto code = cp437_code_of(c);
  if (!code)
    return std::nullopt;
  switch (*code) {
    case ctrl_c:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case 0x1B:
      return std::nullopt;
    default:
      return code;
  }
}

}  // namespace machine
