#pragma once
// The headless key script: each character one key code, with escapes for the
// codes that cannot be typed and names for keys without a character.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ScriptKey {
  enum class Kind { code, break_key };
  Kind kind = Kind::code;
  std::uint8_t code = 0;
  friend bool operator==(const ScriptKey&, const ScriptKey&) = default;
};

// A refused script: where (0-based character offset) and what was wrong.
class KeyScriptError : public std::runtime_error {
 public:
  KeyScriptError(std::size_t offset, const std::string& what)
      : std::runtime_error(what), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Line breaks are skipped, so a key file may be split over lines and end in
// a newline; any other control character or non-ASCII byte is refused.
std::vector<ScriptKey> parse_key_script(std::string_view script);

// "key script, character 7: ..." with the script and a caret under the place.
std::string describe(const KeyScriptError& error, std::string_view script);

}  // namespace host
