// What a caller's terminal shows over bmdinfo --telnet, read back by a
// terminal, against the screens of a headless run with the same keys: at
// every key wait, through every menu choice and the demo, cell by cell
// with its colours, in UTF-8 (libvterm) and in code page 437 (an ANSI.SYS
// terminal).

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/caller_tour.hpp"
#include "support/server_process.hpp"
#include "telnet_client.hpp"

namespace {

using caller_test::ClientBehaviour;
using caller_test::TelnetClient;

// Runs bmdinfo --telnet on a socketpair with `args`, and takes its caller
// through the tour.
void walk(ClientBehaviour behaviour, std::vector<const char*> args, const caller_tour::Take& take,
          const caller_tour::Compare& compare) {
  const std::vector<support::Screen> screens = caller_tour::expected_screens();
  ASSERT_EQ(screens.size(), caller_tour::every_choice.size());

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::vector<const char*> argv = {"bmdinfo", "--telnet", "--clock", "virtual"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::dup2(fds[0], STDOUT_FILENO);
    ::execv(BMDINFO_PATH, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  ::close(fds[0]);
  {
    TelnetClient telnet(fds[1], std::move(behaviour));
    const caller_tour::Client client{[&](int ms) { return telnet.pump(ms); },
                                     [&]() -> const std::string& { return telnet.screen(); },
                                     [&](std::string_view keys) { telnet.send_keys(keys); }};
    caller_tour::walk(client, screens, take, compare);
    caller_tour::read_to_end(client, take);
  }
  ::close(fds[1]);
  EXPECT_EQ(support::reap(pid, std::chrono::seconds(10)), 0);
}

TEST(TelnetScreens, AUtf8CallerSeesTheHeadlessScreenAtEveryKeyWait) {
  vterm_screen::Vterm terminal(25, 80);
  walk({.types = {"xterm-256color"}}, {"--colours", "truecolor"}, caller_tour::utf8_take(terminal),
       caller_tour::utf8_compare(terminal));
}

// The code page 437 caller's terminal, read back frame by frame, against
// the headless screens.
void walk_cp437(ClientBehaviour behaviour, support::AnsiSysScreen& terminal) {
  walk(std::move(behaviour), {}, caller_tour::cp437_take(terminal),
       caller_tour::cp437_compare(terminal));
  EXPECT_FALSE(terminal.scrolled);
}

TEST(TelnetScreens, ACodePage437CallerSeesTheHeadlessScreenAtEveryKeyWait) {
  // A terminal that does not answer the palette question gets no palette change.
  support::AnsiSysScreen terminal(false);
  walk_cp437({.types = {"SyncTERM"}}, terminal);
  EXPECT_EQ(terminal.palette_sets, 0);
}

// The title is drawn without waiting for the answer: a terminal that
// answers only once it has the title gets the demo's colours all the same.
TEST(TelnetScreens, ATerminalWhosePaletteCanBeSetGetsTheDemosColoursAndItsOwnBack) {
  for (const bool after_title : {false, true}) {
    support::AnsiSysScreen terminal(true);
    walk_cp437({.types = {"SyncTERM"},
                .palette_answer = "\x1b[<0;1;2;3;4;5;6;7c",
                .answer_after_title = after_title},
               terminal);
    const char* when = after_title ? "answered after the title" : "answered at once";
    // The captions fade in through entry 1, the finale through 0 and 2.
    EXPECT_GT(terminal.palette_sets, 100) << when;
    for (std::size_t i = 0; i < 16; ++i) {
      if (terminal.palette[i].empty())
        continue;
      const host::render::Rgb8 c = host::render::to_8bit(machine::text_colours[i]);
      char want[16];
      std::snprintf(want, sizeof want, "rgb:%02x/%02x/%02x", c.r, c.g, c.b);
      EXPECT_EQ(terminal.palette[i], want) << "entry " << i << " at the end, " << when;
    }
    EXPECT_FALSE(terminal.palette[1].empty()) << when;
  }
}

}  // namespace
