#pragma once
// Whether a BBS terminal can set its sixteen colours. SyncTERM answers
// CSI < 0 c with CSI < 0 ; its capabilities c, 3 among them when its palette
// can be set; other terminals answer nothing. The answer comes in with the
// caller's keys and is taken out before the key decoder sees it.

#include <optional>
#include <string>
#include <string_view>

namespace host::caller {

inline constexpr std::string_view palette_query = "\x1b[<0c";

class PaletteReply {
 public:
  // Takes every answer out of `bytes`, the caller's input as it came. With
  // `hold`, an answer's beginning at the end is kept back to be completed by
  // the next bytes; without, it passes as typed.
  void take(std::string& bytes, bool hold);
  // Whether the palette can be set, once an answer came.
  std::optional<bool> settable() const { return settable_; }
  // The beginning of an answer is held back for the next bytes.
  bool holding() const { return !held_.empty(); }

 private:
  std::string held_;
  std::optional<bool> settable_;
};

}  // namespace host::caller
