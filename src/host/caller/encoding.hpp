#pragma once
// How a caller's terminal reads bytes: code page 437, as BBS terminals do,
// or UTF-8, as today's terminals do; chosen on the command line or from the
// terminal types the client names.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/colours.hpp"

namespace host::caller {

// The terminal's output profiles say what each encoding writes.
using terminal::Encoding;
enum class EncodingChoice { automatic, cp437, utf8 };

// The choices by the names the command line gives them.
struct NamedEncodingChoice {
  std::string_view name;
  EncodingChoice value;
};
inline constexpr std::array<NamedEncodingChoice, 3> encoding_choices = {{
    {"auto", EncodingChoice::automatic},
    {"cp437", EncodingChoice::cp437},
    {"utf8", EncodingChoice::utf8},
}};

// One of encoding_choices by its name; empty for anything else.
std::optional<EncodingChoice> parse_encoding_choice(std::string_view text);

// What the log calls it: "cp437", "utf8".
std::string_view encoding_name(Encoding encoding);

// The encoding for a caller whose client named `terminal_types` (in any
// case). Automatic: code page 437 when any of them is a BBS terminal's name
// (ANSI, ANSI-BBS, PC-ANSI, SYNCTERM, NETRUNNER, QODEM, CP437), or when there
// is none at all (a stdio door, a client that answers nothing); otherwise
// (xterm..., screen..., tmux..., linux, vt...) UTF-8.
Encoding choose_encoding(EncodingChoice choice, const std::vector<std::string>& terminal_types);

// Whether more terminal types than `terminal_types` could change neither
// the encoding nor the type the log names: so once, with the choice
// automatic, one of them is a BBS terminal's, which decides both. A caller
// of such a terminal is spared a round trip before the first page.
bool terminal_types_decided(EncodingChoice choice, const std::vector<std::string>& terminal_types);

// The terminal type that decided the encoding, as the log names it: the
// first BBS terminal's name where one decided code page 437, else the last
// type named (past a client's own name when it names more than one); empty
// when none was named.
std::string_view deciding_terminal_type(EncodingChoice choice,
                                        const std::vector<std::string>& terminal_types);

}  // namespace host::caller
