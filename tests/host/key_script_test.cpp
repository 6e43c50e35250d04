/*
 * Checks how a key script becomes key codes and how a fault in one is reported. parse_key_script
 * either returns the keys in order or throws a KeyScriptError, whose offset counts from zero in
 * the script's text, not in keys. describe needs that error together with the same script, and
 * turns the offset into a character number, the line concerned and a caret.
 */
#include "host/key_script.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

// Flattens the keys to plain numbers for comparison. The break key becomes -1, which stays apart
// from the highest byte, 255.
std::vector<int> codes(std::string_view script) {
  std::vector<int> out;
  for (const ScriptKey& k : parse_key_script(script)) {
    out.push_back(k.kind == ScriptKey::Kind::break_key ? -1 : k.code);
  }
  return out;
}

TEST(KeyScript, EachCharacterAndEscapeIsOneCode) {
  struct Case {
    const char* script;
    std::vector<int> codes;  // -1 for the break key
  };
  // A named key such as {up} gives two codes, a 0 and then 72, so it takes two places in the
  // expected list.
  const Case cases[] = {
      {"9a Z~", {'9', 'a', ' ', 'Z', '~'}},
      {"\\r\\e\\b\\t\\0\\\\", {13, 27, 8, 9, 0, 92}},
      {"\\x00\\x34\\xff\\xFF\\x7B", {0, 52, 255, 255, 123}},
      {"{up}{down}{left}{right}", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"{home}{end}{pgup}{pgdn}{ins}{del}", {0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}},
      {"{f1}{f9}{f10}", {0, 59, 0, 67, 0, 68}},
      {"1{break}2", {'1', -1, '2'}},
      {"\\r\\r\n\\r\r\n", {13, 13, 13}},  // line breaks of a key file are skipped
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codes(c.script), c.codes) << c.script;
}

TEST(KeyScript, MalformedScriptsAreRefusedWithThePlace) {
  struct Case {
    const char* script;
    std::size_t offset;
    const char* says;
  };
  // The offset is where the faulty item starts, not where parsing stopped: in x\xZZ it is 1, the
  // backslash. Key names are case-sensitive, so {F1} is refused although {f1} is a key.
  const Case cases[] = {
      {"12{foo}", 2, "unknown key name {foo}"},
      {"{F1}", 0, "unknown key name {F1}"},
      {"ab{up", 2, "no closing }"},
      {"\\x4", 0, "two hex digits"},
      {"x\\xZZ", 1, "two hex digits"},
      {"\\q", 0, "unknown escape \\q"},
      {"abc\\", 3, "lone backslash"},
      {"a\x01", 1, "printable ASCII"},
      {"\xc3\xa9", 0, "printable ASCII"},
  };
  for (const Case& c : cases) {
    try {
      parse_key_script(c.script);
      ADD_FAILURE() << "accepted " << c.script;
    } catch (const KeyScriptError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.script;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(KeyScript, DescriptionPointsAtTheFault) {
  const std::string script = "\\r\\r{bogus}9";
  try {
    parse_key_script(script);
    FAIL();
  } catch (const KeyScriptError& e) {
    // The two \r escapes take four characters, so the brace has offset 4 and is called character
    // 5. The caret line has the indent of two and then four spaces.
    EXPECT_EQ(describe(e, script),
              "key script, character 5: unknown key name {bogus}\n"
              "  \\r\\r{bogus}9\n"
              "      ^");
  }
}

// Of a long line only the stretch around the fault is shown, with the caret
// under the faulty character and "..." where the line is cut.
TEST(KeyScript, DescriptionOfALongLineShowsAWindowAroundTheFault) {
  const std::string keys(1'000'000, 'r');
  struct Case {
    std::string script;
    std::string shown;  // the line as described; the caret goes under '{'
  };
  // The window keeps 30 characters before the fault and 31 from it on, here {x} and 28 more. In
  // the last case only the script's second line is shown.
  const Case cases[] = {
      {"{x}" + keys, "{x}" + std::string(28, 'r') + "..."},
      {keys + "{x}" + keys, "..." + std::string(30, 'r') + "{x}" + std::string(28, 'r') + "..."},
      {keys + "{x}", "..." + std::string(30, 'r') + "{x}"},
      {"rrrr\nab{x}cd\nrrrr", "ab{x}cd"},
  };
  for (const Case& c : cases) {
    try {
      parse_key_script(c.script);
      ADD_FAILURE() << "accepted";
    } catch (const KeyScriptError& e) {
      const std::string text = describe(e, c.script);
      const std::size_t shown_at = text.find("\n  ") + 3;
      const std::size_t caret_at = text.find("\n  ", shown_at) + 3;
      EXPECT_EQ(text.substr(shown_at, text.find('\n', shown_at) - shown_at), c.shown);
      // The caret ends the text, so this counts the characters before it after the indent: 2 for
      // ab{x}cd, and 33 when "..." and 30 characters come first.
      const std::size_t column = text.size() - 1 - caret_at;
      EXPECT_EQ(text.back(), '^');
      EXPECT_EQ(c.shown.at(column), '{') << text;
    }
  }
}

}  // namespace
}  // namespace host
