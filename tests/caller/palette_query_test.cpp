// The palette question's answer taken out of a caller's input.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/caller/palette_query.hpp"

namespace host::caller {
namespace {

TEST(PaletteReply, AnswersAreTakenOutWhereverTheyStandAndOnlyTheyAre) {
  struct Case {
    std::vector<std::string> chunks;  // as they came, each taken with `hold`
    std::string keys;                 // what the program gets
    std::optional<bool> settable;
  };
  const Case cases[] = {
      {{"\x1b[<0;1;2;3;4;5;6;7c"}, "", true},
      {{"1\x1b[<0;1;2c2"}, "12", false},
      {{"\x1b[<0c"}, "", false},
      {{"\x1b[<1;3c"}, "", false},  // not the answer's form: its first number is 0
      {{"a\x1b[", "<0;3", "cb"}, "ab", true},
      {{"\x1b", "[<0;13c"}, "", false},
      // An arrow key, then an escape held back until the wait is over.
      {{"\x1b[A\x1b"}, "\x1b[A\x1b", std::nullopt},
      {{"\x1b[<0;3x"}, "\x1b[<0;3x", std::nullopt},
      {{std::string("\x1b[<") + std::string(80, ';') + "c"},
       std::string("\x1b[<") + std::string(80, ';') + "c",
       std::nullopt},
  };
  for (const Case& c : cases) {
    PaletteReply reply;
    std::string keys;
    for (std::string chunk : c.chunks) {
      reply.take(chunk, true);
      keys += chunk;
    }
    std::string rest;
    reply.take(rest, false);
    keys += rest;
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.chunks);
    EXPECT_EQ(reply.settable(), c.settable) << testing::PrintToString(c.chunks);
  }
}

TEST(PaletteReply, WithoutHoldingABeginningPassesAsTyped) {
  PaletteReply reply;
  std::string bytes = "\x1b[<0";
  reply.take(bytes, false);
  EXPECT_EQ(bytes, "\x1b[<0");
  EXPECT_EQ(reply.settable(), std::nullopt);
}

}  // namespace
}  // namespace host::caller
