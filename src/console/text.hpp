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

// Decodes one UTF-8 sequence at `i`, advancing `i`.
constexpr char32_t decode(const char* s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80)
    return s[i++];
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    throw "malformed UTF-8 in a page text";
  }
  ++i;
  for (int k = 0; k < extra; ++k, ++i) {
    if ((b(i) & 0xC0) != 0x80)
      throw "malformed UTF-8 in a page text";
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return cp;
}

// ASCII stands for itself (the line feed included); anything else must be
// one of the glyphs of code page 437.
constexpr char encode(char32_t cp) {
  if (cp < 0x80)
    return static_cast<char>(cp);
  for (std::size_t code = 1; code < 256; ++code) {
    if (machine::cp437_to_unicode[code] == cp && (code < 0x20 || code >= 0x7F)) {
      return static_cast<char>(static_cast<unsigned char>(code));
    }
  }
  throw "this character has no code page 437 form";
}

template <Utf8Literal S>
constexpr std::size_t encoded_size() {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < sizeof(S.bytes);) {
    decode(S.bytes, i);
    ++n;
  }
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
    for (std::size_t i = 0; i + 1 < sizeof(S.bytes);)
      out[n++] = detail::encode(detail::decode(S.bytes, i));
    return out;
  }();
  // Columns the text covers: its characters, line feeds not counted.
  static constexpr std::size_t columns =
      size - static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));

  constexpr operator std::string_view() const { return {bytes.data(), size}; }  // NOLINT
  constexpr std::string_view view() const { return *this; }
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
