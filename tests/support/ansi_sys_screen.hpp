#pragma once
// A small model of an ANSI.SYS terminal that wraps eagerly, for reading back
// what the code page 437 profile writes: the screen's cells and attributes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/text_buffer.hpp"

namespace support {

using machine::Attribute;

// An 80 x 25 ANSI.SYS screen: a character written in the last column moves
// the cursor to the next row at once, and one written in the last cell of
// the page scrolls it. Anything but the escapes ANSI.SYS knows fails the
// test; made `settable`, it also takes OSC 4 palette changes, as SyncTERM.
class AnsiSysScreen {
 public:
  explicit AnsiSysScreen(bool settable = false) : settable_(settable) { clear(); }

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      if (b != 0x1B) {
        put(b);
        continue;
      }
      ASSERT_LT(i + 1, bytes.size());
      if (bytes[i + 1] == ']') {
        ASSERT_TRUE(settable_) << "a palette change for a terminal that cannot take one";
        const std::size_t end = bytes.find("\x1b\\", i);
        ASSERT_NE(end, std::string_view::npos);
        osc(bytes.substr(i + 2, end - i - 2));
        i = end + 1;
        continue;
      }
      ASSERT_EQ(bytes[i + 1], '[') << "not a control sequence at " << i;
      std::size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E))
        ++end;
      ASSERT_LT(end, bytes.size());
      control(std::string(bytes.substr(i + 2, end - i - 2)), bytes[end]);
      i = end;
    }
  }

  std::uint8_t character(int row, int column) const { return cells_[index(row, column)][0]; }
  std::uint8_t attribute(int row, int column) const { return cells_[index(row, column)][1]; }
  bool scrolled = false;
  bool cursor_hidden = false;
  // The bell sounds and draws nothing: a cell's byte is never one.
  int bells = 0;
  // The palette's sixteen as last set ("rgb:rr/gg/bb"; empty: never), and
  // how many entries were set.
  std::array<std::string, 16> palette{};
  int palette_sets = 0;

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * 80 + column - 1);
  }
  void clear() {
    for (auto& c : cells_)
      c = {' ', attribute_of()};
    row_ = column_ = 1;
  }
  std::uint8_t attribute_of() const {
    return Attribute::make(foreground_ + (bright_ ? 8 : 0), background_, blink_);
  }
  void put(std::uint8_t b) {
    if (b == 0x07) {
      ++bells;
      return;
    }
    ASSERT_FALSE(b == '\r' || b == '\n' || b == '\b' || b == '\t' || b == 0x1A)
        << "a control the terminal acts on: " << int{b};
    cells_[index(row_, column_)] = {b, attribute_of()};
    if (++column_ > 80) {
      column_ = 1;
      if (++row_ > 25) {
        scrolled = true;
        row_ = 25;
      }
    }
  }
  // "4;n;rgb:rr/gg/bb;n;rgb:...": one entry after another.
  void osc(std::string_view body) {
    ASSERT_EQ(body.substr(0, 2), "4;") << body;
    body.remove_prefix(2);
    while (!body.empty()) {
      const std::size_t semicolon = body.find(';');
      ASSERT_NE(semicolon, std::string_view::npos) << body;
      const int n = std::stoi(std::string(body.substr(0, semicolon)));
      ASSERT_TRUE(n >= 0 && n < 16) << n;
      body.remove_prefix(semicolon + 1);
      const std::size_t next = std::min(body.find(';'), body.size());
      ASSERT_EQ(next, 12u) << body;
      palette[static_cast<std::size_t>(n)] = std::string(body.substr(0, next));
      ++palette_sets;
      body.remove_prefix(std::min(next + 1, body.size()));
    }
  }
  std::vector<int> numbers(const std::string& params) const {
    std::vector<int> out{0};
    for (const char c : params) {
      if (c == ';') {
        out.push_back(0);
      } else {
        EXPECT_TRUE(c >= '0' && c <= '9') << "parameter " << params;
        out.back() = out.back() * 10 + (c - '0');
      }
    }
    return out;
  }
  void control(const std::string& params, char final) {
    static constexpr std::array<int, 8> adapter_of_sgr = {0, 4, 2, 6, 1, 5, 3, 7};
    if (params == "?25" && (final == 'l' || final == 'h')) {
      cursor_hidden = final == 'l';
      return;
    }
    // A BBS terminal's question (is the palette settable?) that a terminal
    // which does not know it passes over.
    if (params == "<0" && final == 'c')
      return;
    ASSERT_EQ(params.find('?'), std::string::npos) << "a private mode: " << params << final;
    const std::vector<int> n = numbers(params);
    switch (final) {
      case 'H':
      case 'f':
        row_ = params.empty() ? 1 : n[0];
        column_ = n.size() > 1 ? n[1] : 1;
        ASSERT_TRUE(row_ >= 1 && row_ <= 25 && column_ >= 1 && column_ <= 80) << params;
        return;
      case 'C':
        column_ = std::min(80, column_ + std::max(1, n[0]));
        return;
      case 'J':
        ASSERT_EQ(n[0], 2) << "ANSI.SYS erases only the whole screen";
        clear();
        return;
      case 's':
        saved_ = {row_, column_};
        return;
      case 'u':
        row_ = saved_[0];
        column_ = saved_[1];
        return;
      case 'm':
        for (const int p : n) {
          if (p == 0) {
            foreground_ = 7;
            background_ = 0;
            bright_ = blink_ = false;
          } else if (p == 1) {
            bright_ = true;
          } else if (p == 5) {
            blink_ = true;
          } else if (p >= 30 && p <= 37) {
            foreground_ = adapter_of_sgr[static_cast<std::size_t>(p - 30)];
          } else if (p >= 40 && p <= 47) {
            background_ = adapter_of_sgr[static_cast<std::size_t>(p - 40)];
          } else {
            ADD_FAILURE() << "SGR " << p << " is not ANSI.SYS's";
          }
        }
        return;
      default:
        ADD_FAILURE() << "not an ANSI.SYS escape: " << params << final;
    }
  }

  bool settable_;
  std::array<std::array<std::uint8_t, 2>, 2000> cells_{};
  int row_ = 1, column_ = 1;
  std::array<int, 2> saved_{1, 1};
  int foreground_ = 7, background_ = 0;
  bool bright_ = false, blink_ = false;
};

}  // namespace support
