#pragma once
// Code page 437, the character set of the PC's text mode, as Unicode, and
// UTF-8 both ways: the one place where text meets its encodings, for the
// page texts, every host, the key script and the tools.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace machine {

// Every code shown as its glyph: 0x01 to 0x1F and 0x7F as the symbols the
// adapter draws for them, 0x10 and 0x11 as the plain pointers U+25BA and U+25C4.
// Code 0 is U+0000 and 0xFF the no-break space; a host shows both as a blank.
inline constexpr std::array<char32_t, 256> cp437_to_unicode = {
    U'\u0000', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// The glyph of a code as a display shows it: codes 0 and 0xFF are blanks.
constexpr char32_t glyph_of(std::uint8_t code) {
  return (code == 0x00 || code == 0xFF) ? U' ' : cp437_to_unicode[code];
}

namespace detail {
// The codes with a glyph of their own outside printable ASCII (1 to 0x1F and
// 0x7F to 0xFF), sorted by code point for the reverse lookup.
inline constexpr auto cp437_by_code_point = [] {
  std::array<std::pair<char32_t, std::uint8_t>, 160> t{};
  std::size_t n = 0;
  for (std::size_t code = 1; code < 256; ++code) {
    if (code < 0x20 || code >= 0x7F)
      t[n++] = {cp437_to_unicode[code], static_cast<std::uint8_t>(code)};
  }
  std::sort(t.begin(), t.end());
  return t;
}();
}  // namespace detail

// The code whose glyph is `c`: printable ASCII as itself, the pictures of
// the control codes (U+263A is 1, U+2302 is 0x7F) and the upper half by the
// table. Control characters, U+0000 among them, and anything else the code
// page lacks have none.
constexpr std::optional<std::uint8_t> cp437_code_of(char32_t c) {
  if (c >= 0x20 && c < 0x7F)
    return static_cast<std::uint8_t>(c);
  const auto& t = detail::cp437_by_code_point;
  const auto* it = std::lower_bound(t.begin(), t.end(), c,
                                    [](const auto& entry, char32_t v) { return entry.first < v; });
  if (it == t.end() || it->first != c)
    return std::nullopt;
  return it->second;
}

// UTF-8, one byte at a time, strictly: overlong forms, surrogates and code
// points past U+10FFFF are malformed like any broken sequence.
class Utf8Decoder {
 public:
  struct Step {
    enum class Kind : std::uint8_t {
      pending,     // a sequence is under way
      code_point,  // `value` is complete
      malformed,   // the bytes so far are no character
    };
    Kind kind = Kind::pending;
    char32_t value = 0;
    // The byte broke off a sequence but was not part of it: feed it again.
    bool byte_again = false;
  };

  constexpr Step feed(std::uint8_t byte) {
    using Kind = Step::Kind;
    if (left_ == 0) {
      if (byte < 0x80)
        return {Kind::code_point, byte, false};
      if (byte >= 0xC2 && byte <= 0xDF)
        return begin(byte & 0x1Fu, 1, 0x80);
      if (byte >= 0xE0 && byte <= 0xEF)
        return begin(byte & 0x0Fu, 2, 0x800);
      if (byte >= 0xF0 && byte <= 0xF4)
        return begin(byte & 0x07u, 3, 0x10000);
      return {Kind::malformed, 0, false};
    }
    if ((byte & 0xC0) != 0x80) {
      left_ = 0;
      return {Kind::malformed, 0, true};
    }
    value_ = (value_ << 6) | (byte & 0x3Fu);
    if (--left_ > 0)
      return {};
    const bool surrogate = value_ >= 0xD800 && value_ <= 0xDFFF;
    if (value_ < least_ || value_ > 0x10FFFF || surrogate)
      return {Kind::malformed, 0, false};
    return {Kind::code_point, value_, false};
  }
  // Within a sequence: the bytes fed since its lead are no character yet.
  constexpr bool in_sequence() const { return left_ > 0; }
  // Forgets a sequence under way.
  constexpr void reset() { left_ = 0; }

 private:
  constexpr Step begin(char32_t bits, std::uint8_t continuations, char32_t least) {
    value_ = bits;
    left_ = continuations;
    least_ = least;
    return {};
  }
  char32_t value_ = 0;
  char32_t least_ = 0;
  std::uint8_t left_ = 0;
};

// Calls `each` with every character of `utf8` in turn, leaving out what is
// malformed (a sequence cut short at the end included). True when nothing was.
template <class Each>
constexpr bool decode_utf8(std::string_view utf8, Each&& each) {
  Utf8Decoder decoder;
  bool well_formed = true;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto step = decoder.feed(static_cast<std::uint8_t>(utf8[i]));
    if (!step.byte_again)
      ++i;
    if (step.kind == Utf8Decoder::Step::Kind::code_point)
      each(step.value);
    else if (step.kind == Utf8Decoder::Step::Kind::malformed)
      well_formed = false;
  }
  return well_formed && !decoder.in_sequence();
}

// Appends the UTF-8 form of `c`.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace machine
