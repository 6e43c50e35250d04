/*
 * Settles a caller's encoding and the terminal type the log credits for it. One test against a
 * fixed table serves the automatic choice, the early stop and the logged name, so the three agree
 * on what a BBS terminal is.
 */
#include "host/caller/encoding.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace host::caller {

namespace {

// Keep entries in lower case: only the client's name is lowered, and whole names must match.
constexpr std::array<std::string_view, 7> cp437_terminals = {
    "ansi", "ansi-bbs", "pc-ansi", "syncterm", "netrunner", "qodem", "cp437"};

bool is_cp437_terminal(std::string_view type) {
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(cp437_terminals.begin(), cp437_terminals.end(), lower) != cp437_terminals.end();
}

}  // namespace

std::optional<EncodingChoice> parse_encoding_choice(std::string_view text) {
  for (const NamedEncodingChoice& c : encoding_choices) {
    if (c.name == text)
      return c.value;
  }
  return std::nullopt;
}

std::string_view encoding_name(Encoding encoding) {
  return encoding == Encoding::cp437 ? "cp437" : "utf8";
}

Encoding choose_encoding(EncodingChoice choice, const std::vector<std::string>& terminal_types) {
  switch (choice) {
    case EncodingChoice::cp437:
      return Encoding::cp437;
    case EncodingChoice::utf8:
      return Encoding::utf8;
    case EncodingChoice::automatic:
      break;
  }
  // The empty list needs its own test, as any_of is false for it and would give UTF-8.
  if (terminal_types.empty() ||
      std::any_of(terminal_types.begin(), terminal_types.end(), is_cp437_terminal))
    return Encoding::cp437;
  return Encoding::utf8;
}

bool terminal_types_decided(EncodingChoice choice, const std::vector<std::string>& terminal_types) {
  // An empty list is still undecided: a later "xterm" would turn cp437 into UTF-8.
  return choice == EncodingChoice::automatic &&
         std::any_of(terminal_types.begin(), terminal_types.end(), is_cp437_terminal);
}

// The result views a string in `terminal_types`, so it must not outlive that list.
std::string_view deciding_terminal_type(EncodingChoice choice,
                                        const std::vector<std::string>& terminal_types) {
  if (terminal_types.empty())
    return {};
  if (choice == EncodingChoice::automatic) {
    const auto bbs = std::find_if(terminal_types.begin(), terminal_types.end(), is_cp437_terminal);
    if (bbs != terminal_types.end())
      return *bbs;
  }
  // With cp437 or utf8 forced, {"syncterm", "xterm"} gives "xterm"; automatic gives "syncterm".
  return terminal_types.back();
}

}  // namespace host::caller
