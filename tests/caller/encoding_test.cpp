// Which encoding a caller's terminal gets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/caller/encoding.hpp"

namespace {

using host::caller::choose_encoding;
using host::caller::Encoding;
using host::caller::encoding_name;
using host::caller::EncodingChoice;
using host::caller::parse_encoding_choice;

TEST(Encoding, AutomaticFromTheTerminalTypes) {
  struct Case {
    std::vector<std::string> types;
    Encoding encoding;
  };
  const std::vector<Case> cases = {
      {{}, Encoding::cp437},
      {{"ansi"}, Encoding::cp437},
      {{"ANSI-BBS"}, Encoding::cp437},
      {{"pc-ansi"}, Encoding::cp437},
      {{"syncterm"}, Encoding::cp437},
      {{"NetRunner"}, Encoding::cp437},
      {{"qodem"}, Encoding::cp437},
      {{"CP437"}, Encoding::cp437},
      // A client's own name first, then the terminal it is.
      {{"kittyterm", "ansi-bbs"}, Encoding::cp437},
      {{"xterm"}, Encoding::utf8},
      {{"xterm-256color"}, Encoding::utf8},
      {{"screen.xterm-256color"}, Encoding::utf8},
      {{"tmux-256color"}, Encoding::utf8},
      {{"linux"}, Encoding::utf8},
      {{"vt100", "vt52"}, Encoding::utf8},
      {{"mudlet", "ansi-truecolor", "mtts 2825"}, Encoding::utf8},
      {{"ansi2"}, Encoding::utf8},
      {{"ansi "}, Encoding::utf8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_encoding(EncodingChoice::automatic, c.types), c.encoding)
        << testing::PrintToString(c.types);
}

// The log names the type that decided: the BBS terminal among a client's
// names, wherever it stands; else the last, past the client's own name.
TEST(Encoding, TheTerminalTypeThatDecided) {
  struct Case {
    EncodingChoice choice;
    std::vector<std::string> types;
    std::string_view decided;
  };
  const std::vector<Case> cases = {
      {EncodingChoice::automatic, {}, ""},
      {EncodingChoice::automatic, {"ANSI", "VT100"}, "ANSI"},
      {EncodingChoice::automatic, {"kittyterm", "ansi-bbs", "vt100"}, "ansi-bbs"},
      {EncodingChoice::automatic, {"mudlet", "xterm-256color"}, "xterm-256color"},
      {EncodingChoice::automatic, {"xterm"}, "xterm"},
      // Chosen on the command line, no type decided: the last named.
      {EncodingChoice::utf8, {"ANSI", "VT100"}, "VT100"},
      {EncodingChoice::cp437, {"xterm", "vt100"}, "vt100"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::caller::deciding_terminal_type(c.choice, c.types), c.decided)
        << testing::PrintToString(c.types);
}

// The types are asked for no further than they decide: a list cut there
// gives the encoding and the name in the log that the whole list gives.
TEST(Encoding, TypesPastThoseThatDecideChangeNothing) {
  const std::vector<std::vector<std::string>> lists = {
      {"ANSI", "VT100"},
      {"kittyterm", "ansi-bbs", "vt100"},
      {"xterm", "syncterm"},
      {"mudlet", "xterm-256color"},
      {"xterm"},
      {"vt100", "ANSI-BBS", "pc-ansi"},
  };
  int cut = 0;
  for (const EncodingChoice choice :
       {EncodingChoice::automatic, EncodingChoice::utf8, EncodingChoice::cp437}) {
    for (const auto& list : lists) {
      for (std::size_t named = 1; named <= list.size(); ++named) {
        const std::vector<std::string> prefix(list.begin(),
                                              list.begin() + static_cast<std::ptrdiff_t>(named));
        if (!host::caller::terminal_types_decided(choice, prefix))
          continue;
        cut += named < list.size();
        EXPECT_EQ(choose_encoding(choice, prefix), choose_encoding(choice, list))
            << testing::PrintToString(prefix);
        EXPECT_EQ(host::caller::deciding_terminal_type(choice, prefix),
                  host::caller::deciding_terminal_type(choice, list))
            << testing::PrintToString(prefix);
        break;
      }
    }
  }
  // A BBS terminal's name ends the asking, where it stands first or later.
  EXPECT_EQ(cut, 3);
}

TEST(Encoding, AChoiceOnTheCommandLineStands) {
  EXPECT_EQ(choose_encoding(EncodingChoice::utf8, {"syncterm"}), Encoding::utf8);
  EXPECT_EQ(choose_encoding(EncodingChoice::utf8, {}), Encoding::utf8);
  EXPECT_EQ(choose_encoding(EncodingChoice::cp437, {"xterm-256color"}), Encoding::cp437);
}

TEST(Encoding, NamesOnTheCommandLineAndInTheLog) {
  EXPECT_EQ(parse_encoding_choice("auto"), EncodingChoice::automatic);
  EXPECT_EQ(parse_encoding_choice("cp437"), EncodingChoice::cp437);
  EXPECT_EQ(parse_encoding_choice("utf8"), EncodingChoice::utf8);
  for (const char* bad : {"", "UTF8", "utf-8", "437", "auto "})
    EXPECT_FALSE(parse_encoding_choice(bad).has_value()) << bad;
  EXPECT_EQ(encoding_name(Encoding::cp437), "cp437");
  EXPECT_EQ(encoding_name(Encoding::utf8), "utf8");
}

}  // namespace
