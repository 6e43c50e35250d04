// Code page 437 and UTF-8, which every host, the key script and the tools share.

#include "machine/cp437.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/key_codes.hpp"

namespace machine {
namespace {

// Code 0 is left out because U+0000 has no code, as the next test requires. A round trip for codes
// 1 to 255 also proves that no two of them share a character, since a lookup could return just one
// of the two.
TEST(Cp437, EveryGlyphLooksUpToItsOwnCode) {
  for (int code = 1; code < 256; ++code) {
    const auto back = cp437_code_of(cp437_to_unicode[static_cast<std::size_t>(code)]);
    // The fatal check has to come first: dereferencing an empty optional below would be undefined
    // behaviour.
    ASSERT_TRUE(back.has_value()) << code;
    EXPECT_EQ(*back, code);
  }
}

TEST(Cp437, CharactersWithoutAGlyphHaveNoCode) {
  for (const char32_t c : {U'\u0000', U'\u0009', U'\u000A', U'\u007F', U'\u20AC', U'\U0001F600'})
    EXPECT_FALSE(cp437_code_of(c).has_value()) << static_cast<unsigned>(c);
}

// The return value carries the characters that survived and `well_formed` the decoder's verdict,
// so a test can check that decoding went on after an error as well as that the error was noticed.
std::vector<char32_t> decoded(std::string_view utf8, bool& well_formed) {
  std::vector<char32_t> out;
  well_formed = decode_utf8(utf8, [&](char32_t c) { out.push_back(c); });
  return out;
}

TEST(Utf8, DecodesStrictlyAndGoesOnAfterWhatIsMalformed) {
  struct Case {
    const char* name;
    std::string_view utf8;
    std::vector<char32_t> code_points;
    bool well_formed;
  };
  // The malformed bytes would mean something if decoded loosely: E0 80 A1 gives U+0021, ED A0 80
  // gives U+D800 and F4 90 80 80 gives 0x110000, one past the last code point. The `x` after them
  // shows where decoding picks up again. It also ends the hex escape; a letter from a to f there
  // would be read as part of the number.
  const Case cases[] = {
      {"ASCII", "a\n", {U'a', U'\n'}, true},
      {"two, three and four bytes",
       "\xC3\xA9\xE2\x96\x93\xF0\x9F\x98\x80",
       {U'\u00E9', U'\u2593', U'\U0001F600'},
       true},
      {"stray continuation", "\x80x", {U'x'}, false},
      {"overlong NUL", "\xC0\x80x", {U'x'}, false},
      {"overlong 3-byte", "\xE0\x80\xA1x", {U'x'}, false},
      {"surrogate", "\xED\xA0\x80x", {U'x'}, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80x", {U'x'}, false},
      {"cut short by ASCII, which counts", "\xC3x", {U'x'}, false},
      {"cut short by the end", "x\xE2\x96", {U'x'}, false},
  };
  for (const Case& c : cases) {
    bool well_formed = false;
    EXPECT_EQ(decoded(c.utf8, well_formed), c.code_points) << c.name;
    EXPECT_EQ(well_formed, c.well_formed) << c.name;
  }
}

TEST(Utf8, EncodesEveryLengthAndDecodesBack) {
  // One character for each encoded length, from one byte for `A` to four for U+1F600.
  for (const char32_t c : {U'A', U'\u00A7', U'\u2302', U'\U0001F600'}) {
    std::string utf8;
    append_utf8(utf8, c);
    bool well_formed = false;
    // The braces make a vector holding `c`; parentheses would make one of `c` zeros.
    EXPECT_EQ(decoded(utf8, well_formed), std::vector<char32_t>{c});
    EXPECT_TRUE(well_formed);
  }
}

TEST(TypedCharacter, EveryGlyphButThoseOfTheKeysCodesIsTyped) {
  struct Case {
    const char* name;
    char32_t typed;
    std::optional<std::uint8_t> code;
  };
  // A glyph whose code is also a key's must not be typed: the heart has code 3, so letting it
  // through would act as Ctrl-C. The section sign and pilcrow have codes below 32 too, but are let
  // through.
  const Case cases[] = {
      {"letter", U'a', 'a'},
      {"e acute", U'\u00E9', 0x82},
      {"section sign", U'\u00A7', 0x15},
      {"pilcrow", U'\u00B6', 0x14},
      {"house", U'\u2302', 0x7F},
      {"no-break space", U'\u00A0', 0xFF},
      {"heart, the picture of Ctrl-C", U'\u2665', std::nullopt},
      {"inverse bullet, Backspace's", U'\u25D8', std::nullopt},
      {"circle, Tab's", U'\u25CB', std::nullopt},
      {"inverse circle, Ctrl-J's", U'\u25D9', std::nullopt},
      {"note, Enter's", U'\u266A', std::nullopt},
      {"left arrow, Escape's", U'\u2190', std::nullopt},
      {"a control character", U'\u0003', std::nullopt},
      {"delete", U'\u007F', std::nullopt},
      {"euro sign", U'\u20AC', std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typed_character(c.typed), c.code) << c.name;
}

TEST(ScanCodes, TheTableNamesEachKeyOnce) {
  for (std::size_t i = 0; i < scan_codes.size(); ++i) {
    // Starting at `i + 1` compares each pair once and no entry with itself.
    for (std::size_t j = i + 1; j < scan_codes.size(); ++j)
      EXPECT_NE(scan_codes[i], scan_codes[j]);
  }
  EXPECT_TRUE(is_scan_code(72));
  EXPECT_FALSE(is_scan_code(74));  // the keypad's minus gives a character
  EXPECT_EQ(function_key(10), ScanCode::f10);
  EXPECT_EQ(function_key(12), ScanCode::f12);
}

}  // namespace
}  // namespace machine
