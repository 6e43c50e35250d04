#include "host/caller/palette_query.hpp"

#include <cstddef>
#include <vector>

namespace host::caller {

namespace {

constexpr std::string_view reply_start = "\x1b[<";
// No terminal's answer is longer; anything longer is not one.
constexpr std::size_t longest_reply = 64;

enum class Match { none, partial, whole };

// Whether `s` from `at` is an answer (ESC [ < digits and semicolons, then c),
// the beginning of one, or neither; `end` is one past its c.
Match match_reply(std::string_view s, std::size_t at, std::size_t& end) {
  std::size_t i = 0;
  for (; i < reply_start.size(); ++i) {
    if (at + i == s.size())
      return Match::partial;
    if (s[at + i] != reply_start[i])
      return Match::none;
  }
  for (; i < longest_reply; ++i) {
    if (at + i == s.size())
      return Match::partial;
    const char c = s[at + i];
    if (c == 'c') {
      end = at + i + 1;
      return Match::whole;
    }
    if ((c < '0' || c > '9') && c != ';')
      return Match::none;
  }
  return Match::none;
}

// The answer's first number is 0; the capabilities follow it.
bool says_settable(std::string_view reply) {
  std::vector<int> numbers{0};
  bool any_digit = false;
  for (const char c : reply.substr(reply_start.size(), reply.size() - reply_start.size() - 1)) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (numbers.back() < 1000) {
      numbers.back() = numbers.back() * 10 + (c - '0');
      any_digit = true;
    }
  }
  if (!any_digit || numbers.front() != 0)
    return false;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] == 3)
      return true;
  }
  return false;
}

}  // namespace

void PaletteReply::take(std::string& bytes, bool hold) {
  std::string in = held_ + bytes;
  held_.clear();
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\x1b') {
      out += in[i++];
      continue;
    }
    std::size_t end = 0;
    switch (match_reply(in, i, end)) {
      case Match::whole:
        settable_ = says_settable(std::string_view{in}.substr(i, end - i));
        i = end;
        continue;
      case Match::partial:
        if (hold) {
          held_ = in.substr(i);
          i = in.size();
          continue;
        }
        break;
      case Match::none:
        break;
    }
    out += in[i++];
  }
  bytes = std::move(out);
}

}  // namespace host::caller
