#pragma once
// Page texts: written in the source as readable UTF-8 and turned into code
// page 437 bytes at compile time. A character with no code page 437 form does
// not compile, and `width<N>` refuses a run that is not N columns wide.
//
//   con.output_text(width<5>("│▓▓▓│"_cp));

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "machine/cp437.hpp"

namespace console {

namespace detail {

template <std::size_t N>
struct Utf8Literal {
  char bytes[N]{};
  consteval Utf8Literal(const char (&s)[N]) { std::copy_n(s, N, bytes); }  // NOLINT
};

template <Utf8Literal S>
constexpr std::string_view source() {
  return {S.bytes, sizeof(S.bytes) - 1};
}

// ASCII stands for itself (the line feed included); anything else must be
// one of the glyphs of code page 437.
constexpr char encode(char32_t cp) {
  if (cp < 0x80)
    return static_cast<char>(cp);
  const auto code = machine::cp437_code_of(cp);
  if (!code)
    throw "this character has no code page 437 form";
  return static_cast<char>(*code);
}

template <Utf8Literal S>
constexpr std::size_t encoded_size() {
  std::size_t n = 0;
  if (!machine::decode_utf8(source<S>(), [&](char32_t) { ++n; }))
    throw "malformed UTF-8 in a page text";
  return n;
}

}  // namespace detail

// A constant code page 437 text, known whole at compile time.
template <detail::Utf8Literal S>
struct Cp437Text {
  static constexpr std::size_t size = detail::encoded_size<S>();
  static constexpr std::array<char, size> bytes = [] {
    std::array<char, size> out{};
    std::size_t n = 0;
    machine::decode_utf8(detail::source<S>(), [&](char32_t cp) { out[n++] = detail::encode(cp); });
    return out;
  }();
  // Columns the text covers: its characters, line feeds not counted.
  static constexpr std::size_t columns =
      size - static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));

  constexpr operator std::string_view() const { return {bytes.data(), size}; }  // NOLINT
};

template <detail::Utf8Literal S>
consteval Cp437Text<S> operator""_cp() {
  return {};
}

// A run the page gives at a fixed width: one blank short does not compile.
template <std::size_t Columns, detail::Utf8Literal S>
constexpr std::string_view width(Cp437Text<S> text) {
  static_assert(Cp437Text<S>::columns == Columns, "this run is not as wide as the page needs");
  return text;
}

}  // namespace console
