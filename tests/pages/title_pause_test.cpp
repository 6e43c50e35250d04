#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pages/title_screen.hpp"
#include "support/command_output.hpp"

namespace {

// Stands in for the page's counter and keeps a tally of what is done to it.
struct Tally {
  std::int16_t value = -1;
  std::vector<std::int16_t> pass_ends;
  long steps = 0;
  bool only_steps_of_one = true;

  Tally& operator=(std::int16_t v) {
    if (v == 0) {
      if (value != -1)
        pass_ends.push_back(value);
    } else {
      ++steps;
      only_steps_of_one = only_steps_of_one && v == value + 1;
    }
    value = v;
    return *this;
  }
  operator std::int16_t() const { return value; }  // NOLINT: read like the counter
};

TEST(TitlePause, TenPassesEachCountingTo16877) {
  Tally tally;
  pages::count_title_pause(tally);
  tally.pass_ends.push_back(tally.value);
  EXPECT_EQ(tally.pass_ends, std::vector<std::int16_t>(10, 16877));
  EXPECT_EQ(tally.steps, 168770);
  EXPECT_TRUE(tally.only_steps_of_one);
}

// Nothing reads the pause's count, so an optimiser may drop it unless the page
// counts into a volatile. The page's object code must still hold a loop: it
// has no other, so a branch back to an earlier address is the pause.
TEST(TitlePause, OptimisedPageStillCounts) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "reads x86-64 disassembly only";
#else
  const std::string command = std::string(OBJDUMP) + " -d --no-show-raw-insn " + PAGES_LIBRARY;
  const auto [listing, status] = support::command_output(command);
  ASSERT_EQ(status, 0) << command;

  // The archive member of the title page, up to the next member.
  const std::size_t start = listing.find("\ntitle_screen.cpp.o:");
  ASSERT_NE(start, std::string::npos) << "no title page in " << PAGES_LIBRARY;
  const std::size_t end = listing.find("file format", listing.find('\n', start + 1));
  std::istringstream member(listing.substr(start, end - start));

  int backward_jumps = 0;
  for (std::string line; std::getline(member, line);) {
    unsigned long from = 0, to = 0;
    char mnemonic[16] = {};
    // "  4c:\tjle    40 <_ZN5pages17show_title_screenERN7console7ConsoleE+0x40>"
    if (std::sscanf(line.c_str(), " %lx: %15s %lx <", &from, mnemonic, &to) == 3 &&
        mnemonic[0] == 'j' && to < from) {
      ++backward_jumps;
    }
  }
  EXPECT_GT(backward_jumps, 0) << "the pause's counting was optimised away";
#endif
}

}  // namespace
