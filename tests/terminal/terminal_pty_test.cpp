// bmdinfo --terminal under a pseudo-terminal: every way out hands the
// terminal back as it was, and the page follows the terminal's size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "terminal_pty_run.hpp"
#include "vterm_screen.hpp"

namespace {

using namespace pty_run;
using vterm_screen::mode_19_glyphs;
using vterm_screen::Vterm;

TEST(TerminalPty, QuittingWithNineLeavesThePageAndTheTerminalAsItWas) {
  // Keys in the forms different terminals send them: Enter, cursor and
  // function keys, two Escapes.
  const std::string_view scripts[] = {
      quit_keys,
      "\x1b[A\x1bOB9\x1b[[A",
      "\x1b\x1b\r\r9\x1b[1;5C\x1b[15~",
  };
  for (std::string_view keys : scripts) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(frame_end));
    run.type(keys);
    const Ended end = run.wait_exit();
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(run.modes_as_before());
    const std::string& out = run.output();
    // Cleared at the start, no alternate screen, and at the end the credits
    // page left with the cursor at its start of row 17 for the shell's prompt.
    EXPECT_EQ(out.rfind("\x1b[?2026h\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
    const std::string ending = std::string(leave) + "\x1b[17;1H";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending);
    // Standard output was this terminal: its line feeds went onto the
    // machine's screen, not to the terminal.
    EXPECT_EQ(count(out, "\r\n"), 0u);
  }
}

TEST(TerminalPty, ExitWithStatusOneShowsItsLastPageAndRestoresTheTerminal) {
  PtyRun run({.arguments = {"--terminal", "--no-vga"}});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type("\r\r\r\r2\r\r\r\r");  // to the demo's intro page, and on
  const Ended end = run.wait_exit();
  EXPECT_EQ(end.status, 1);
  EXPECT_TRUE(run.modes_as_before());
  // No key is read after the message: it reaches the terminal as the program ends.
  const std::size_t message =
      run.output().rfind("Sorry! This Software Requires A VGA Screen/Card!");
  ASSERT_NE(message, std::string::npos);
  EXPECT_LT(message, run.output().rfind(leave));
}

TEST(TerminalPty, TheBreakKeyAndSignalsEndWithTheirStatusAndTheTerminalAsItWas) {
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl-C typed
    int status;
  };
  const Case cases[] = {
      {"Ctrl-C", 0, 130},
      {"SIGINT", SIGINT, 130},
      {"SIGTERM", SIGTERM, 143},
      {"SIGHUP", SIGHUP, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun run({});
    // The title page is up and the program waits for a key.
    ASSERT_TRUE(run.wait_for("[Press Enter"));
    ASSERT_TRUE(run.wait_for(frame_end));
    const std::size_t before_end = run.output().size();
    if (c.signal) {
      run.signal(c.signal);
    } else {
      run.type("\r\x03");
    }
    const Ended end = run.wait_exit();
    EXPECT_EQ(end.status, c.status);
    EXPECT_TRUE(run.modes_as_before());
    const std::string after = run.output().substr(before_end);
    if (c.signal == SIGHUP) {
      // A frame may have been on its way as the signal came; the goodbye is
      // never written to a terminal that hung up.
      EXPECT_EQ(after.find(leave), std::string::npos);
    } else {
      EXPECT_NE(after.find(leave), std::string::npos);
    }
  }
}

// Ctrl-C typed with a key before it, as a paste or a quick hand gives them:
// the program stops before it reads the key, and draws nothing more.
TEST(TerminalPty, CtrlCStopsTheProgramAheadOfAKeyTypedBeforeIt) {
  PtyRun run({});
  Vterm terminal(25, 80);
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type("\r\r\r\r");
  ASSERT_TRUE(run.wait_until([&](const std::string& out) {
    terminal.take(out);
    return terminal.shows("Menu Selection");
  }));
  run.type("1\x03");
  EXPECT_EQ(run.wait_exit().status, 130);
  terminal.take(run.output());
  // The menu, not the credits page that choosing 1 draws first.
  EXPECT_TRUE(terminal.shows("Menu Selection"));
  EXPECT_TRUE(run.modes_as_before());
}

// A terminal that really goes away: the program ends as on SIGHUP, at a key
// wait and while the demo runs, without hanging on writes to it.
TEST(TerminalPty, AClosedTerminalEndsTheProgramWithStatus129) {
  for (const std::string_view keys : {"", "\r\r\r\r2\r\r\r\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(frame_end));
    run.type(keys);
    if (!keys.empty()) {
      ASSERT_TRUE(run.wait_for("ＤＥＬＶＥ"));
    }
    run.hang_up();
    EXPECT_EQ(run.wait_exit().status, 129);
  }
}

// In the demo the program reads no key for a minute: keys wait in the
// queue of 15, those beyond it ring the bell, and Ctrl-C ends the program
// there and then, in mode 19, not at the closing page, and leaves the
// picture where it is.
TEST(TerminalPty, KeysTypedWhileTheDemoRunsQueueRingAndBreak) {
  PtyRun run({});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type("\r\r\r\r2\r\r\r\r");
  ASSERT_TRUE(run.wait_for("ＤＥＬＶＥ"));
  const std::size_t busy_from = run.output().size();
  run.type(std::string(20, 'a'));
  EXPECT_TRUE(run.wait_until(
      [&](const std::string& out) { return count(out.substr(busy_from), "\a") == 5; }));
  run.type("\x03");
  EXPECT_EQ(run.wait_exit().status, 130);
  EXPECT_TRUE(run.modes_as_before());
  const std::string after = run.output().substr(busy_from);
  EXPECT_EQ(count(after, "\a"), 5u);
  // The terminal still shows mode 19: the closing page never came.
  Vterm terminal(25, 80);
  terminal.take(run.output());
  EXPECT_GE(mode_19_glyphs(terminal), 0);
  EXPECT_FALSE(terminal.shows("Press A Key"));
  // The shell's prompt goes to the empty last row: a line feed there would
  // scroll the picture up in a terminal of 25 rows.
  const std::string ending = std::string(leave) + "\x1b[25;1H";
  EXPECT_EQ(after.substr(after.size() - std::min(after.size(), ending.size())), ending);
}

TEST(TerminalPty, AFatalSignalRestoresTheTerminalAndStillEndsTheProcess) {
  for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    PtyRun run({});
    ASSERT_TRUE(run.wait_for(frame_end));
    run.signal(sig);
    const Ended end = run.wait_exit();
    ASSERT_TRUE(end.signal.has_value());
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer takes a fault over and ends the process with SIGABRT.)
    EXPECT_EQ(end.signal, sig);
#endif
    EXPECT_TRUE(run.modes_as_before());
    EXPECT_NE(run.output().rfind(leave), std::string::npos);
  }
}

// A shell without job control starts a command run with '&' with SIGQUIT and
// SIGINT ignored: those signals then change nothing, the terminal stays in
// the program's modes and the program goes on.
TEST(TerminalPty, SignalsInheritedIgnoredStayIgnored) {
  PtyRun run({.ignored_signals = {SIGQUIT, SIGINT, SIGTERM}});
  ASSERT_TRUE(run.wait_for(frame_end));
  const std::size_t before = run.output().size();
  for (const int sig : {SIGQUIT, SIGINT, SIGTERM})
    run.signal(sig);
  // The signals come before the keys, so the program has seen them by the
  // time the keys have drawn the menu.
  run.type("\r\r\r\r");
  ASSERT_TRUE(run.wait_for("Menu Selection"));
  EXPECT_FALSE(run.modes_as_before());
  EXPECT_EQ(run.output().find(leave, before), std::string::npos);
  run.type("9\r\r");
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

// The suspend key: the terminal handed back as it was while stopped, the
// page drawn whole again when the job goes on.
TEST(TerminalPty, SuspendedTheTerminalIsAsItWasAndOnContinuingThePageReturns) {
  PtyRun run({.as_job = true});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type("\r\r\r\r");
  ASSERT_TRUE(run.wait_for("Menu Selection"));
  ASSERT_TRUE(run.wait_for(frame_end));
  const std::size_t before_stop = run.output().size();
  run.type("\x1a");
  ASSERT_TRUE(run.wait_stopped());
  EXPECT_TRUE(run.modes_as_before());
  EXPECT_NE(run.output().find(leave, before_stop), std::string::npos);

  const std::size_t before_continue = run.output().size();
  run.signal(SIGCONT);
  ASSERT_TRUE(run.wait_until([&](const std::string& out) {
    const std::size_t clear = out.find("\x1b[2J", before_continue);
    return clear != std::string::npos && out.find("Menu Selection", clear) != std::string::npos;
  }));
  EXPECT_FALSE(run.modes_as_before());  // raw again
  run.type("9\r\r");
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

TEST(TerminalPty, RedirectedStandardOutputGetsTheBytesAndTheScreenStaysOnTheTerminal) {
  PtyRun run({.stdout_to_pipe = true});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.type(quit_keys);
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_NE(run.standard_output().find("\r\n"), std::string::npos);
  EXPECT_NE(run.output().find("Menu Selection"), std::string::npos);
  EXPECT_TRUE(run.modes_as_before());
}

TEST(TerminalPty, AClosedPipeOnStandardOutputDoesNotEndTheProgram) {
  PtyRun run({.stdout_to_pipe = true});
  ASSERT_TRUE(run.wait_for(frame_end));
  run.close_standard_output();
  run.type(quit_keys);
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

TEST(TerminalPty, ASmallTerminalAsksToBeEnlargedAndAResizeBringsThePage) {
  PtyRun run({.size = {20, 60, 0, 0}});
  Vterm terminal(20, 60);
  const auto showing = [&](Vterm& t, std::string_view text) {
    return run.wait_until([&](const std::string& out) {
      t.take(out);
      return t.shows(text);
    });
  };
  ASSERT_TRUE(showing(terminal, "Please enlarge the terminal to 80 x 25 (it is 60 x 20)"));
  terminal.resize(25, 80);
  run.resize(80, 25);
  ASSERT_TRUE(showing(terminal, "[Press Enter To Begin"));
  run.type(quit_keys.substr(0, 4));
  ASSERT_TRUE(showing(terminal, "Menu Selection"));
  // Larger again, mid-page: drawn whole once more, so that a terminal which
  // knew nothing before shows the page too.
  Vterm afresh(30, 100);
  afresh.start_at(run.output().size());
  run.resize(100, 30);
  ASSERT_TRUE(showing(afresh, "Menu Selection"));
  run.type(quit_keys.substr(4));
  EXPECT_EQ(run.wait_exit().status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

// Keys typed while the request to enlarge shows are dropped; the break key is not.
TEST(TerminalPty, ATooSmallTerminalStillEndsOnTheBreakKey) {
  PtyRun run({.size = {24, 80, 0, 0}});
  ASSERT_TRUE(run.wait_for("(it is 80 x 24)"));
  run.type("\x03");
  EXPECT_EQ(run.wait_exit().status, 130);
  EXPECT_TRUE(run.modes_as_before());
}

// Without a terminal nothing runs, and the message says what to do
// instead: a door, which no one runs headless, says what its drop file asks.
TEST(TerminalPty, WithoutATerminalNothingRunsAndTheStatusIsTwo) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bmdinfo_no_terminal_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string local_door = (dir / "DOOR32.SYS").string();
  std::ofstream(local_door, std::ios::binary)
      << "0\r\n0\r\n38400\r\nGrimwold BBS 1.0\r\n1\r\nAda Marsh\r\nAda\r\n20\r\n1\r\n1\r\n1\r\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
  };
  const Case cases[] = {
      {{"--terminal"}, "bmdinfo: there is no terminal to run in; run with --headless\n"},
      {{"--terminal", "--session-minutes", "5"},
       "bmdinfo: there is no terminal to run in; run with --headless\n"},
      {{"--door", local_door},
       "bmdinfo: there is no terminal to run in; DOOR32.SYS with comm type 0 puts the caller at "
       "the terminal the door is started in: start it in one, or have the BBS write comm type 2 "
       "with the caller's socket\n"},
  };
  for (const Case& c : cases) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    std::vector<char*> argv{const_cast<char*>(BMDINFO_PATH)};
    for (const std::string& a : c.arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();  // no controlling terminal
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err[1], 2);
      execv(BMDINFO_PATH, argv.data());
      _exit(127);
    }
    close(err[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
      message.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2) << c.arguments[0];
    EXPECT_EQ(message, c.says);
  }
  std::filesystem::remove_all(dir);
}

// The terminal keeps a caller's limits when it is given them (a guest over
// SSH): the warning on the bottom line as the session nears its end.
TEST(TerminalPty, TheTerminalKeepsTheTimeLimitsItIsGiven) {
  PtyRun run({.arguments = {"--terminal", "--session-minutes", "1", "--idle-minutes", "5"}});
  ASSERT_TRUE(run.wait_for("1 minute left"));
  run.type(quit_keys);
  const Ended end = run.wait_exit();
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(run.modes_as_before());
}

}  // namespace

namespace {

// A BBS door for a sysop at the console: DOOR32.SYS with comm type 0 runs in
// the terminal the door was started in, its minutes left the session's bound.
TEST(TerminalPty, ALocalDoorRunsInTheTerminalWithItsMinutesLeft) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("bmdinfo_local_door_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "DOOR32.SYS", std::ios::binary)
      << "0\r\n0\r\n38400\r\nGrimwold BBS 1.0\r\n1\r\nAda Marsh\r\nAda\r\n20\r\n1\r\n1\r\n1\r\n";
  PtyRun run({.arguments = {"--door", (dir / "DOOR32.SYS").string()}});
  ASSERT_TRUE(run.wait_for("1 minute left"));
  run.type(quit_keys);
  const Ended end = run.wait_exit();
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(run.modes_as_before());
  std::filesystem::remove_all(dir);
}

}  // namespace
