/*
 * Turns the text of a key script into the key codes a run is fed, and turns a refusal into a
 * message that points at the offending character. The parser walks the script once from left to
 * right, looking up escapes and braced names in two fixed tables and appending keys as it goes.
 * The first thing it cannot read throws a KeyScriptError holding the offset where that item began,
 * so no partial list comes back. The caller passes that error, with the same script text, to
 * describe.
 */
#include "host/key_script.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "machine/key_codes.hpp"

namespace host {

namespace {

using machine::ScanCode;

struct NamedKey {
  std::string_view name;
  std::optional<ScanCode> scan_code;  // none for the break key
};

// Names match exactly, in lower case. The size must equal the number of entries: a larger one
// would add entries with an empty name and no scan code, and {} would then be taken for the break
// key.
constexpr std::array<NamedKey, 21> named_keys = {{
    {"up", ScanCode::up},        {"down", ScanCode::down},      {"left", ScanCode::left},
    {"right", ScanCode::right},  {"home", ScanCode::home},      {"end", ScanCode::end},
    {"pgup", ScanCode::page_up}, {"pgdn", ScanCode::page_down}, {"ins", ScanCode::insert},
    {"del", ScanCode::del},      {"f1", ScanCode::f1},          {"f2", ScanCode::f2},
    {"f3", ScanCode::f3},        {"f4", ScanCode::f4},          {"f5", ScanCode::f5},
    {"f6", ScanCode::f6},        {"f7", ScanCode::f7},          {"f8", ScanCode::f8},
    {"f9", ScanCode::f9},        {"f10", ScanCode::f10},        {"break", std::nullopt},
}};

struct SimpleEscape {
  char letter;
  std::uint8_t code;
};
constexpr std::array<SimpleEscape, 6> simple_escapes = {{
    {'r', 13},
    {'e', 27},
    {'b', 8},
    {'t', 9},
    {'0', 0},
    {'\\', 92},
}};

// `at` is the offset of the backslash, so the digits sit at at + 2 and at + 3; \x1B gives 27.
std::uint8_t hex_byte(std::string_view script, std::size_t at) {
  unsigned value = 0;
  const char* first = script.data() + at + 2;
  // The length test comes first so that neither digit is read past the end of the script.
  const bool two_digits = at + 4 <= script.size() &&
                          std::isxdigit(static_cast<unsigned char>(first[0])) &&
                          std::isxdigit(static_cast<unsigned char>(first[1]));
  if (!two_digits || std::from_chars(first, first + 2, value, 16).ptr != first + 2) {
    throw KeyScriptError(at, "\\x needs two hex digits (\\x00 to \\xFF)");
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<ScriptKey> parse_key_script(std::string_view script) {
  std::vector<ScriptKey> keys;
  const auto code = [&](std::uint8_t c) { keys.push_back({ScriptKey::Kind::code, c}); };
  // No step in the loop header: each branch moves i past exactly what it consumed.
  for (std::size_t i = 0; i < script.size();) {
    const auto c = static_cast<unsigned char>(script[i]);
    if (c == '\n' || c == '\r') {
      ++i;
    } else if (c == '\\') {
      if (i + 1 == script.size())
        throw KeyScriptError(i, "a lone backslash ends the script");
      const char letter = script[i + 1];
      if (letter == 'x') {
        code(hex_byte(script, i));
        i += 4;
        continue;
      }
      const auto* e = std::find_if(simple_escapes.begin(), simple_escapes.end(),
                                   [&](const SimpleEscape& s) { return s.letter == letter; });
      if (e == simple_escapes.end()) {
        throw KeyScriptError(i, std::string("unknown escape \\") + letter +
                                    " (use \\r \\e \\b \\t \\0 \\xHH or \\\\)");
      }
      code(e->code);
      i += 2;
    } else if (c == '{') {
      // An opening brace always starts a name, so a literal one has to be written \x7B; a closing
      // brace on its own is an ordinary character.
      const std::size_t close = script.find('}', i);
      if (close == std::string_view::npos)
        throw KeyScriptError(i, "a key name has no closing }");
      const std::string_view name = script.substr(i + 1, close - i - 1);
      const auto* k = std::find_if(named_keys.begin(), named_keys.end(),
                                   [&](const NamedKey& n) { return n.name == name; });
      if (k == named_keys.end()) {
        throw KeyScriptError(i, "unknown key name {" + std::string(name) + "}");
      }
      if (!k->scan_code) {
        keys.push_back({ScriptKey::Kind::break_key, 0});
      } else {
        // A named key becomes two entries, a zero and then its scan code, so one name can answer
        // two reads of a code.
        code(0);
        code(static_cast<std::uint8_t>(*k->scan_code));
      }
      i = close + 1;
    } else if (c >= 0x20 && c < 0x7F) {
      code(c);
      ++i;
    } else {
      throw KeyScriptError(i,
                           "only printable ASCII may stand for itself; write other codes as \\xHH");
    }
  }
  return keys;
}

std::string describe(const KeyScriptError& error, std::string_view script) {
  std::string out =
      "key script, character " + std::to_string(error.offset() + 1) + ": " + error.what();
  // Show the line the fault is on, with a caret under it; of a long line,
  // the stretch around the fault, with "..." where it is cut.
  constexpr std::size_t shown_each_side = 30;
  const std::size_t at = std::min(error.offset(), script.size());
  // At offset 0, at - 1 would wrap round and search the whole script, hence the separate case.
  const std::size_t line_break = at == 0 ? std::string_view::npos : script.rfind('\n', at - 1);
  const std::size_t line_start = line_break == std::string_view::npos ? 0 : line_break + 1;
  const std::size_t line_end = std::min(script.find('\n', at), script.size());
  // At offset 50 of a 100-character line this shows characters 20 to 80, cut at both ends.
  const std::size_t first = std::max(line_start, at > shown_each_side ? at - shown_each_side : 0);
  const std::size_t last = std::min(line_end, at + shown_each_side + 1);
  std::string line(script.substr(first, last - first));
  // One '?' for each byte keeps the length unchanged, so the caret still lines up.
  for (char& ch : line) {
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F)
      ch = '?';
  }
  const std::string before = first > line_start ? "..." : "";
  const std::string after = last < line_end ? "..." : "";
  out +=
      "\n  " + before + line + after + "\n  " + std::string(before.size() + at - first, ' ') + "^";
  return out;
}

}  // namespace host
