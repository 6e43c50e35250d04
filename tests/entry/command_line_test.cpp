// The command line: what the parser refuses, and with which words; what it
// hands each host; and the program as a user runs it, where the process is
// the point (its exit status, standard output, the files it writes).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "entry/command_line.hpp"
#include "support/command_output.hpp"
#include "terminal/terminal_pty_run.hpp"

namespace {

using entry::HostKind;
using entry::parse_command_line;
using entry::ProcessStart;

// The words of a line written with single spaces between them.
std::vector<std::string> words(const std::string& line) {
  // Extraction skips runs of white space, so no word here is empty or holds a space, and an empty
  // line gives no words at all, which is how the tests write a plain bmdinfo. A case that needs an
  // empty word has to call parse_command_line itself, as the one for an empty --host-key does.
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    out.push_back(word);
  return out;
}

// Parses in the test's own process. `process` carries what the program would otherwise learn about
// its surroundings (root, a terminal or a closed standard input, a display), so a test can set
// each without being in that state. With the default one, a line that names no host gets the
// terminal.
entry::ParsedCommandLine parse(const std::string& line, const ProcessStart& process = {}) {
  return parse_command_line(words(line), process);
}

// One row of a refusal table: the line as typed and the whole message expected for it, so a change
// in the parser's wording has to be made in these tables too.
struct Refusal {
  std::string line;
  std::string message;  // as printed, without the line feed
};

// The checks are EXPECTs, so one wrong row does not hide the rows after it in the same table, and
// each prints the line it failed on. A refusal has four marks: no settings, status 2, a message
// flagged as an error, and that message word for word.
void expect_refused(const Refusal& c, const ProcessStart& process = {}) {
  const entry::ParsedCommandLine r = parse(c.line, process);
  EXPECT_FALSE(r.settings.has_value()) << c.line;
  EXPECT_EQ(r.status, 2) << c.line;
  EXPECT_TRUE(r.message_is_error) << c.line;
  EXPECT_EQ(r.message, c.message) << c.line;
}

// A temporary folder, removed with what is in it.
struct TempFolder {
  // The process id keeps test processes that run side by side out of each other's folder. The name
  // must differ between two folders alive in one process, since the second constructor would empty
  // the first one's.
  explicit TempFolder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same id may have left if it ended before its
    // destructor ran; a leftover file could otherwise be read as this test's input.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // Runs on an early return as well, so a failed ASSERT in the test still leaves no folder behind.
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(CommandLine, TwoHostsOrABadValueAreRefusedAsTheParserSaysIt) {
  const Refusal cases[] = {
      {"--bogus", "bmdinfo: The following argument was not expected: --bogus (see --help)"},
      {"--headless --window", "bmdinfo: --window excludes --headless (see --help)"},
      {"--headless --terminal", "bmdinfo: --terminal excludes --headless (see --help)"},
      {"--telnet --headless", "bmdinfo: --telnet excludes --headless (see --help)"},
      {"--telnet --terminal", "bmdinfo: --terminal excludes --telnet (see --help)"},
      {"--telnet --serve 127.0.0.1:0", "bmdinfo: --telnet excludes --serve (see --help)"},
      {"--headless --door x", "bmdinfo: --headless excludes --door (see --help)"},
      {"--serve 2323 --door d", "bmdinfo: --serve excludes --door (see --help)"},
      {"--serve 2323 --telnet", "bmdinfo: --telnet excludes --serve (see --help)"},
      {"--web 8080 --serve 2323", "bmdinfo: --serve excludes --web (see --help)"},
      {"--web 8080 --telnet", "bmdinfo: --telnet excludes --web (see --help)"},
      {"--ssh 2222 --serve 2323", "bmdinfo: --serve excludes --ssh (see --help)"},
      {"--ssh 2222 --web 8080", "bmdinfo: --web excludes --ssh (see --help)"},
      {"--headless --keys a --keys-file b", "bmdinfo: --keys excludes --keys-file (see --help)"},
      {"--headless --clock sundial",
       "bmdinfo: --clock: sundial not in {real,virtual} (see --help)"},
      {"--terminal --colours 8",
       "bmdinfo: --colours: 8 not in {auto,truecolor,256,16} (see --help)"},
      {"--window --scale round", "bmdinfo: --scale: round not in {sharp,integer} (see --help)"},
      {"--telnet --encoding latin1",
       "bmdinfo: --encoding: latin1 not in {auto,cp437,utf8} (see --help)"},
      {"--serve 2323 --max-callers 0",
       "bmdinfo: --max-callers: Value 0 not in range 1 to 100000 (see --help)"},
      {"--serve 2323 --max-per-address 0",
       "bmdinfo: --max-per-address: Value 0 not in range 1 to 100000 (see --help)"},
      {"--serve 2323 --idle-minutes 0",
       "bmdinfo: --idle-minutes: Value 0 not in range 1 to 10000 (see --help)"},
      {"--serve 2323 --session-minutes 10001",
       "bmdinfo: --session-minutes: Value 10001 not in range 1 to 10000 (see --help)"},
      // Of two bad values, the one declared first is refused.
      {"--serve 2323 --clock x --max-callers 0",
       "bmdinfo: --max-callers: Value 0 not in range 1 to 100000 (see --help)"},
  };
  for (const Refusal& c : cases)
    expect_refused(c);
}

// An option that takes a value and is given none, at the end of the line or
// before another option (which is never taken as its value: --export would
// write into a folder named --no-vga), is refused saying what it takes.
TEST(CommandLine, AValueLeftOutIsRefusedSayingWhatTheOptionTakes) {
  // Builds the one shape these refusals share, so that a row holds just the option at fault and
  // what it takes.
  const auto needs = [](const std::string& option, const std::string& what) {
    return "bmdinfo: " + option + " needs " + what + " (see --help)";
  };
  // Kept apart because several rows expect it; --web and --ssh have the same text but for their
  // own example port, 8080 and 2222.
  const std::string serve_address = "an address ([HOST:]PORT), e.g. 2323";
  // Most options stand here at the end of a line, before another option, or both. In "--headless
  // --keys-file --trace t" the file name is what is missing: were --trace taken as that name, the
  // t would be left over and the message would be about the wrong word. A bare "--" counts as an
  // option here too, not as a value.
  const Refusal cases[] = {
      {"--serve", needs("--serve", serve_address)},
      {"--serve --log x.log", needs("--serve", serve_address)},
      {"--serve --max-callers 3", needs("--serve", serve_address)},
      {"--serve --", needs("--serve", serve_address)},
      {"--web", needs("--web", "an address ([HOST:]PORT), e.g. 8080")},
      {"--web --user nobody", needs("--web", "an address ([HOST:]PORT), e.g. 8080")},
      {"--ssh", needs("--ssh", "an address ([HOST:]PORT), e.g. 2222")},
      {"--ssh --host-key k", needs("--ssh", "an address ([HOST:]PORT), e.g. 2222")},
      {"--ssh 2222 --host-key", needs("--host-key", "a file (FILE)")},
      {"--ssh 2222 --host-key --log l", needs("--host-key", "a file (FILE)")},
      {"--door", needs("--door", "a file (FILE)")},
      {"--export", needs("--export", "a folder (DIR)")},
      {"--export --no-vga", needs("--export", "a folder (DIR)")},
      {"--serve 2323 --log", needs("--log", "a file (FILE)")},
      {"--serve 2323 --log --user nobody", needs("--log", "a file (FILE)")},
      {"--serve 2323 --user", needs("--user", "a user name (NAME)")},
      {"--headless --keys", needs("--keys", "a key script (KEYS)")},
      {"--headless --keys-file --trace t", needs("--keys-file", "a file (FILE)")},
      {"--headless --trace --wav w", needs("--trace", "a file (FILE)")},
      {"--headless --screenshots", needs("--screenshots", "a folder (DIR)")},
      {"--headless --wav", needs("--wav", "a file (FILE)")},
      {"--headless --clock", needs("--clock", "one of real|virtual")},
      {"--window --scale --fullscreen", needs("--scale", "one of sharp|integer")},
      {"--terminal --colours --clock real", needs("--colours", "one of auto|truecolor|256|16")},
      {"--telnet --encoding", needs("--encoding", "one of auto|cp437|utf8")},
      {"--serve 2323 --max-callers", needs("--max-callers", "a number (N)")},
      {"--serve 2323 --max-per-address --log l", needs("--max-per-address", "a number (N)")},
      {"--telnet --idle-minutes", needs("--idle-minutes", "a number (N)")},
      {"--telnet --session-minutes", needs("--session-minutes", "a number (N)")},
      // Missing before anything else is wrong with the line.
      {"--bogus --serve", needs("--serve", serve_address)},
  };
  for (const Refusal& c : cases)
    expect_refused(c);
  // What does not start with "--" is a value, and one that does is given
  // with '='.
  for (const char* line :
       {"--headless --keys-file - --trace -", "--headless --keys=--x", "--headless --keys -x"}) {
    // Covers the values that look like options: a lone dash, a word with a single dash, and a word
    // with two dashes joined to its option by '='.
    const entry::ParsedCommandLine r = parse(line);
    EXPECT_TRUE(r.settings.has_value()) << line << ": " << r.message;
  }
  // The counterpart of the row "--export --no-vga" above: with the '=' the same word is the
  // folder's name.
  EXPECT_EQ(parse("--export=--no-vga").settings->export_folder, "--no-vga");
  // Nor is --help.
  expect_refused({"--serve --help", needs("--serve", serve_address)});
}

// Every number is a whole number in decimal, within its range.
TEST(CommandLine, ANumberThatIsNoneOrOutOfRangeIsRefusedSayingWhich) {
  // The option under test has to be the last word of `line`, because the loop below takes its name
  // from there and appends the number after it.
  struct Option {
    const char* line;  // the option, after a host that takes it
    const char* range;
  };
  const Option options[] = {
      {"--serve 2323 --max-callers", "1 to 100000"},
      {"--serve 2323 --max-per-address", "1 to 100000"},
      {"--telnet --idle-minutes", "1 to 10000"},
      {"--web 8080 --session-minutes", "1 to 10000"},
  };
  for (const Option& o : options) {
    const std::string line(o.line);
    // The last space marks where the option starts: "--serve 2323 --max-callers" gives
    // "--max-callers", the name the message must carry.
    const std::string option = line.substr(line.rfind(' ') + 1);
    // Texts that are not whole decimal numbers. "1.5" and "12abc" start with digits and must not
    // pass as 1 or 12; "0x10" and "1e3" are numbers in other notations; "+" and "-" are signs with
    // no digit.
    for (const char* text : {"abc", "1.5", "12abc", "0x10", "1e3", "+", "-", "5-"}) {
      expect_refused({line + " " + text,
                      "bmdinfo: " + option + ": " + text + " is not a whole number (see --help)"});
    }
    // Well-formed numbers outside the range, which get the other message. "-5" belongs here while
    // "5-" is no number at all, and the last is more than 64 bits can hold, so it must neither
    // wrap round into the range nor be called something other than a number.
    for (const char* text : {"0", "-5", "100001000", "99999999999999999999999"}) {
      expect_refused({line + " " + text, "bmdinfo: " + option + ": Value " + text +
                                             " not in range " + o.range + " (see --help)"});
    }
  }
  // Decimal, leading zeros and a plus sign too (CLI11 alone reads 010 as 8).
  const auto settings = [](const std::string& line) {
    // Not const, so that the settings can be moved out of it below.
    entry::ParsedCommandLine r = parse(line);
    EXPECT_TRUE(r.settings.has_value()) << line << ": " << r.message;
    // A refused line has already failed the test at this point; the default settings only keep the
    // caller's member access valid, so that the remaining checks still run.
    return r.settings ? std::move(*r.settings) : entry::Settings();
  };
  // Read as octal, 010 would be 8 and the 0009 below would have no value, since 9 is not an octal
  // digit.
  EXPECT_EQ(settings("--serve 2323 --max-callers 010").server.max_callers, 10);
  EXPECT_EQ(settings("--serve 2323 --max-per-address +7").server.max_per_address, 7);
  EXPECT_EQ(settings("--telnet --idle-minutes 0009").idle, std::chrono::minutes(9));
}

TEST(CommandLine, AnOptionOfAnotherHostIsRefusedNamingTheHostsItAppliesTo) {
  // These four names of host groups are part of the expected messages, brackets and order
  // included.
  const std::string callers = "the callers' hosts (--telnet, --serve, --door, --web, --ssh)";
  // The group above without --web.
  const std::string caller_terminals =
      "the callers' terminal hosts (--telnet, --serve, --door, --ssh)";
  const std::string servers = "the servers (--serve, --web, --ssh)";
  // Each line in this test names its host, so the message stops after the hosts. The longer form,
  // for a host the parser chose, has a test of its own below.
  const auto only = [](const std::string& option, const std::string& hosts) {
    return "bmdinfo: " + option + " applies only to " + hosts + " (see --help)";
  };
  // The drop file d in "--door d --max-per-address 3" stands for no file the test makes: the
  // option is refused for its host before anything is said about the file.
  const Refusal cases[] = {
      {"--terminal --keys x", only("--keys", "--headless")},
      {"--telnet --keys 9", only("--keys", "--headless")},
      {"--web 8080 --keys 9", only("--keys", "--headless")},
      {"--window --fullscreen --keys x", only("--keys", "--headless")},
      {"--terminal --trace t.jsonl", only("--trace", "--headless")},
      {"--window --screenshots s", only("--screenshots", "--headless")},
      {"--telnet --wav w", only("--wav", "--headless")},
      {"--terminal --console-stdout", only("--console-stdout", "--headless")},
      {"--window --clock virtual", only("--clock", "--headless, --terminal and " + callers)},
      {"--headless --colours 16", only("--colours", "the terminal and " + caller_terminals)},
      {"--window --colours 16", only("--colours", "the terminal and " + caller_terminals)},
      // A page is no terminal: its host has no encoding and no colours.
      {"--web 8080 --colours 16", only("--colours", "the terminal and " + caller_terminals)},
      {"--web 8080 --encoding cp437", only("--encoding", caller_terminals)},
      {"--headless --encoding utf8", only("--encoding", caller_terminals)},
      {"--terminal --encoding cp437", only("--encoding", caller_terminals)},
      {"--headless --idle-minutes 3", only("--idle-minutes", "the terminal and " + callers)},
      {"--window --idle-minutes 3", only("--idle-minutes", "the terminal and " + callers)},
      {"--headless --session-minutes 3", only("--session-minutes", "the terminal and " + callers)},
      {"--telnet --max-callers 3", only("--max-callers", servers)},
      {"--door d --max-per-address 3", only("--max-per-address", servers)},
      {"--telnet --log l", only("--log", servers)},
      {"--headless --log x", only("--log", servers)},
      {"--terminal --user nobody", only("--user", servers)},
      {"--headless --user nobody", only("--user", servers)},
      {"--telnet --user nobody", only("--user", servers)},
      // The host key is the SSH server's alone.
      {"--serve 2323 --host-key k", only("--host-key", "--ssh")},
      {"--web 8080 --host-key k", only("--host-key", "--ssh")},
      {"--telnet --host-key k", only("--host-key", "--ssh")},
      {"--headless --host-key k", only("--host-key", "--ssh")},
      {"--ssh 2222 --keys 9", only("--keys", "--headless")},
      {"--ssh 2222 --fullscreen", only("--fullscreen", "the window")},
      {"--headless --fullscreen", only("--fullscreen", "the window")},
      {"--telnet --fullscreen", only("--fullscreen", "the window")},
      {"--terminal --fullscreen", only("--fullscreen", "the window")},
      {"--headless --scale integer", only("--scale", "the window")},
      {"--web 8080 --scale sharp", only("--scale", "the window")},
      // Of several, the first in the rules' order.
      {"--terminal --log x --keys y", only("--keys", "--headless")},
      {"--window --fullscreen --encoding utf8 --idle-minutes 2",
       only("--encoding", caller_terminals)},
  };
  for (const Refusal& c : cases)
    expect_refused(c);
}

// The rule over every host and every option: an option decides nothing
// about the host; the host chosen takes it or refuses it. Plain bmdinfo
// chooses the window when a display is available, else the terminal.
TEST(CommandLine, EachHostTakesItsOptionsAndRefusesTheRest) {
  // The parser reads key files and drop files itself, so the rows and columns that name one need a
  // real, well-formed file; without it a line that should be taken would be refused for the file
  // instead.
  TempFolder folder("bmdinfo_command_line_rule");
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before a line that names it is parsed. The same holds for the drop file below.
  std::ofstream(folder.path / "keys") << "9";
  std::ofstream(folder.path / "DOOR32.SYS") << "0\r\n0\r\n38400\r\nGrimwold BBS 1.0\r\n1\r\nAda "
                                               "Marsh\r\nAda\r\n20\r\n1\r\n1\r\n1\r\n";
  // One way to start the program: the words that name the host (none for a plain start), whether a
  // display is there, and the host that must result.
  struct Column {
    std::string line;
    // Matters for the two plain columns alone; a line that names its host does not look for a
    // display.
    bool display;
    HostKind runs;
  };
  // The order is the key to the table of rows: position i in a row's string speaks of column i
  // here, so a host added or moved means editing each row.
  const Column columns[] = {
      {"--window", false, HostKind::window},
      {"--terminal", false, HostKind::terminal},
      {"--telnet", false, HostKind::telnet},
      {"--headless", false, HostKind::headless},
      {"--serve 2323", false, HostKind::serve},
      {"--door " + (folder.path / "DOOR32.SYS").string(), false, HostKind::door},
      {"--web 8080", false, HostKind::web},
      {"--ssh 2222", false, HostKind::ssh},
      {"", true, HostKind::window},
      {"", false, HostKind::terminal},
  };
  struct Row {
    // The option with a value if it takes one; the part before the first space is the name that a
    // refusal must give.
    std::string option;
    // For example "....x.xx.." has its marks at positions 4, 6 and 7, counted from 0: --serve,
    // --web and --ssh. In each row the last two positions repeat the first two, as a host chosen
    // by default takes the same options as when it is named.
    std::string_view takes;  // a column each: 'x' takes it
  };
  const Row rows[] = {
      // clang-format off
      //                                         window terminal telnet headless serve door web ssh
      //                                         plain with a display, plain without
      {"--keys 9",                              "...x......"},
      {"--keys-file " + (folder.path / "keys").string(), "...x......"},
      {"--trace t",                             "...x......"},
      {"--screenshots s",                       "...x......"},
      {"--wav w",                               "...x......"},
      {"--console-stdout",                      "...x......"},
      {"--clock real",                          ".xxxxxxx.x"},
      {"--no-vga",                              "xxxxxxxxxx"},
      {"--colours 16",                          ".xx.xx.x.x"},
      {"--encoding utf8",                       "..x.xx.x.."},
      {"--idle-minutes 3",                      ".xx.xxxx.x"},
      {"--session-minutes 3",                   ".xx.xxxx.x"},
      {"--max-callers 3",                       "....x.xx.."},
      {"--max-per-address 3",                   "....x.xx.."},
      {"--log l",                               "....x.xx.."},
      {"--user nobody",                         "....x.xx.."},
      {"--fullscreen",                          "x.......x."},
      {"--scale integer",                       "x.......x."},
      {"--host-key k",                          ".......x.."},
      // clang-format on
  };
  for (const Row& row : rows) {
    // Guards the indexing below: a row one mark short would be read past its end, and one too long
    // would have marks that are never checked.
    ASSERT_EQ(row.takes.size(), std::size(columns)) << row.option;
    // "--keys 9" gives "--keys". For an option without a value, such as --no-vga, find returns
    // npos and substr then takes the whole text.
    const std::string option = row.option.substr(0, row.option.find(' '));
    for (std::size_t i = 0; i < std::size(columns); ++i) {
      const Column& c = columns[i];
      // In the plain columns this starts with a space, which words() drops.
      const std::string line = c.line + " " + row.option;
      // A local copy, as the lambda below can capture a variable by name but not a member of `c`.
      const bool display = c.display;
      const entry::ParsedCommandLine r =
          parse(line, {.display_available = [display] { return display; }});
      if (row.takes[i] == 'x') {
        // An ASSERT, since the lines after it reach into the settings. It ends the whole test at
        // the first line wrongly refused, whereas the checks on refusals below let the loop go on.
        ASSERT_TRUE(r.settings.has_value())
            << line << (display ? " (a display): " : ": ") << r.message;
        EXPECT_EQ(r.settings->host, c.runs) << line;
        // The settings must also record whether the host was asked for or chosen: true for
        // "--window", false for the two plain columns, even where the resulting host is the same.
        EXPECT_EQ(r.settings->host_named, !c.line.empty()) << line;
        continue;
      }
      EXPECT_EQ(r.status, 2) << line;
      // Only the start is compared here; the list of hosts that follows is checked word for word
      // in the test on options of another host.
      EXPECT_TRUE(r.message.starts_with("bmdinfo: " + option + " applies only to ")) << r.message;
      // Where no host was named, the refusal says which was chosen and why.
      const std::string chosen =
          !c.line.empty() ? ""
          : display       ? "; the window was chosen, as no host was named and a display is "
                            "available"
                          : "; the terminal was chosen, as no host was named and no display "
                            "is available";
      // A host that was named must not be explained as a choice, so for the first eight columns
      // the words have to be absent; for the two plain ones the reason has to match the display
      // the column gave.
      if (chosen.empty())
        EXPECT_EQ(r.message.find("was chosen"), std::string::npos) << r.message;
      else
        EXPECT_NE(r.message.find(chosen), std::string::npos) << r.message;
    }
  }
}

// With no host named, a refusal has one shape: the hosts the option applies
// to, the host chosen and why, and the option that names the other host
// when that one takes it.
TEST(CommandLine, WithNoHostNamedARefusalSaysWhichHostWasChosenAndWhy) {
  // The two explanations a refusal can carry, one for each value of `display` in the cases below.
  const std::string window_chosen =
      "the window was chosen, as no host was named and a display is available";
  const std::string terminal_chosen =
      "the terminal was chosen, as no host was named and no display is available";
  // A refusal together with the display state it depends on, since the same line can be taken in
  // one state and refused in the other: "--colours 16" is refused only where the window was
  // chosen.
  struct Case {
    Refusal refusal;
    bool display;
  };
  // The advice to give another option appears only if following it would work. --colours with a
  // display leads to "give --terminal", as the terminal takes it; --keys has no such part, as
  // neither the window nor the terminal does.
  const Case cases[] = {
      {{"--colours 16",
        "bmdinfo: --colours applies only to the terminal and the callers' terminal hosts "
        "(--telnet, --serve, --door, --ssh); " +
            window_chosen + ": give --terminal for the terminal (see --help)"},
       true},
      {{"--clock virtual",
        "bmdinfo: --clock applies only to --headless, --terminal and the callers' hosts "
        "(--telnet, --serve, --door, --web, --ssh); " +
            window_chosen + ": give --terminal for the terminal (see --help)"},
       true},
      {{"--idle-minutes 5",
        "bmdinfo: --idle-minutes applies only to the terminal and the callers' hosts "
        "(--telnet, --serve, --door, --web, --ssh); " +
            window_chosen + ": give --terminal for the terminal (see --help)"},
       true},
      {{"--fullscreen", "bmdinfo: --fullscreen applies only to the window; " + terminal_chosen +
                            ": give --window for the window (see --help)"},
       false},
      {{"--scale sharp", "bmdinfo: --scale applies only to the window; " + terminal_chosen +
                             ": give --window for the window (see --help)"},
       false},
      // Neither takes it: the fix is in the hosts it applies to.
      {{"--keys 9",
        "bmdinfo: --keys applies only to --headless; " + window_chosen + " (see --help)"},
       true},
      {{"--log x", "bmdinfo: --log applies only to the servers (--serve, --web, --ssh); " +
                       terminal_chosen + " (see --help)"},
       false},
      {{"--host-key k",
        "bmdinfo: --host-key applies only to --ssh; " + window_chosen + " (see --help)"},
       true},
  };
  for (const Case& c : cases) {
    const bool display = c.display;
    expect_refused(c.refusal, {.display_available = [display] { return display; }});
  }
  // Only a line with no host named looks for a display.
  int looked = 0;
  // Counts each time the parser asks for a display and answers yes, as the count is at least 1 by
  // then. It holds `looked` by reference, so the counter has to outlive it.
  const ProcessStart counting{.display_available = [&looked] { return ++looked > 0; }};
  // --bogus and --version name no host either, but the parser is done with such a line before it
  // has to choose one.
  for (const char* line : {"--terminal", "--headless", "--window", "--bogus", "--version"})
    parse(line, counting);
  EXPECT_EQ(looked, 0);
  // The same counter shows the other side: a plain line does ask, exactly once, and the yes it
  // gets selects the window.
  EXPECT_EQ(parse("", counting).settings->host, HostKind::window);
  EXPECT_EQ(looked, 1);
}

// --telnet serves the client on standard input; at a terminal nobody is
// there, and the session would fill the terminal with negotiation.
TEST(CommandLine, TelnetAtATerminalIsRefusedNamingWhatToUseInstead) {
  // The message has no "(see --help)" at its end, unlike most refusals: it already names both ways
  // out, --terminal and --serve.
  expect_refused({"--telnet",
                  "bmdinfo: --telnet takes a telnet connection on standard input, which is a "
                  "terminal here; give --terminal to run in this terminal, or --serve "
                  "[HOST:]PORT to offer the program to callers"},
                 {.input_terminal = true});
  // The default process has no terminal on standard input, so --telnet is accepted here; it is the
  // combination that is refused, not the option.
  for (const char* line : {"--telnet", "--terminal", "--headless"})
    EXPECT_TRUE(parse(line).settings.has_value()) << line;
  // The reverse check: at a terminal, the other hosts and a plain start go ahead as usual.
  for (const char* line : {"--terminal", "--serve 2323", ""})
    EXPECT_TRUE(parse(line, {.input_terminal = true}).settings.has_value()) << line;
}

// The export counts as a host of its own. --headless beside it is no conflict (a later test
// expects that pair to give the export), yet the options of a headless run are still refused.
TEST(CommandLine, TheExportTakesNoOtherHostAndNoneOfAHeadlessRunsOptions) {
  // The option named is the one that has to go, wherever it stands: "--window --export d" and
  // "--export d --window" get the same message.
  const auto cannot = [](const std::string& option) {
    return "bmdinfo: " + option + " cannot be given with --export (see --help)";
  };
  const Refusal cases[] = {
      {"--export d --keys a", cannot("--keys")},
      {"--export /tmp --keys x", cannot("--keys")},
      {"--headless --export d --keys-file k", cannot("--keys-file")},
      {"--export d --trace t", cannot("--trace")},
      {"--export d --screenshots s", cannot("--screenshots")},
      {"--export d --wav w", cannot("--wav")},
      {"--export d --clock real", cannot("--clock")},
      {"--export d --console-stdout", cannot("--console-stdout")},
      {"--export d --no-vga", cannot("--no-vga")},
      {"--export d --colours 16", cannot("--colours")},
      {"--export d --fullscreen", cannot("--fullscreen")},
      {"--export d --scale integer", cannot("--scale")},
      {"--export d --window", cannot("--window")},
      {"--window --export d", cannot("--window")},
      {"--export d --terminal", cannot("--terminal")},
      {"--export d --telnet", cannot("--telnet")},
      {"--export d --serve 2323", cannot("--serve")},
      {"--export d --door f", cannot("--door")},
      {"--export d --web 8080", cannot("--web")},
      {"--export d --ssh 2222", cannot("--ssh")},
      // The host is refused before any option, and an option of a headless
      // run before one that no headless run takes.
      {"--export d --keys a --telnet", cannot("--telnet")},
      {"--export d --log x --fullscreen", cannot("--fullscreen")},
      // What a headless run would not take either is refused as it would be.
      {"--export d --encoding utf8",
       "bmdinfo: --encoding applies only to the callers' terminal hosts (--telnet, --serve, "
       "--door, --ssh) (see --help)"},
      {"--export d --max-callers 3",
       "bmdinfo: --max-callers applies only to the servers (--serve, --web, --ssh) (see --help)"},
      {"--export d --host-key k", "bmdinfo: --host-key applies only to --ssh (see --help)"},
  };
  for (const Refusal& c : cases)
    expect_refused(c);
}

// Two rules in a fixed order: first the address must be one to listen on, then a process started
// as root must have --user. Both are settled by the parser, so neither needs a socket or real root
// rights here.
TEST(CommandLine, AServersAddressAndItsUserAreCheckedBeforeItStarts) {
  // `text` comes back exactly as typed, and `port` is the example for that server, used twice:
  // alone and after 127.0.0.1.
  const auto not_an_address = [](const std::string& option, const std::string& text,
                                 const std::string& port) {
    return "bmdinfo: " + option + " " + text +
           ": not an address to listen on; give [HOST:]PORT, e.g. " + port +
           " or 127.0.0.1:" + port + " (see --help)";
  };
  const std::string needs_user =
      "bmdinfo: a server started as root needs --user NAME, the account its callers run as";
  struct Case {
    Refusal refusal;
    bool root;
  };
  const Case cases[] = {
      {{"--serve 99999", not_an_address("--serve", "99999", "2323")}, false},
      {{"--serve abc:99999", not_an_address("--serve", "abc:99999", "2323")}, false},
      {{"--serve host:", not_an_address("--serve", "host:", "2323")}, false},
      {{"--web 70000", not_an_address("--web", "70000", "8080")}, false},
      {{"--web 127.0.0.1", not_an_address("--web", "127.0.0.1", "8080")}, false},
      {{"--ssh 65536", not_an_address("--ssh", "65536", "2222")}, false},
      // The address is checked first, root or not.
      {{"--serve abc:99999", not_an_address("--serve", "abc:99999", "2323")}, true},
      {{"--serve 0", needs_user}, true},
      {{"--serve 127.0.0.1:2323 --log l", needs_user}, true},
      {{"--web 8080", needs_user}, true},
      {{"--ssh 2222 --host-key k", needs_user}, true},
  };
  for (const Case& c : cases)
    expect_refused(c.refusal, {.root = c.root});

  // Told whom to run as, root may start either.
  for (const char* line :
       {"--serve 2323 --user nobody", "--web 8080 --user nobody", "--ssh 22 --user nobody"}) {
    // Port 22 is accepted as well: whether a port can in fact be bound is not the parser's
    // question, and shows only when the server starts.
    const entry::ParsedCommandLine r = parse(line, {.root = true});
    ASSERT_TRUE(r.settings.has_value()) << line << ": " << r.message;
    EXPECT_EQ(r.settings->server.user, "nobody") << line;
  }
}

// A fault in a file or in a key script ends the parse with status 2 like any other refusal, and
// the message says where to look: the path, and for a key script the character.
TEST(CommandLine, TheFilesALineNamesAreReadAndTheirFaultsRefusedNamingThem) {
  TempFolder folder("bmdinfo_command_line_files");
  // The path becomes part of lines that words() splits at spaces, so the temporary directory's own
  // path must not contain one.
  const std::string dir = folder.path.string();
  // The file holds the characters \r{nope}, with a backslash and an r rather than a carriage
  // return, so the bad key name starts at character 3.
  std::ofstream(folder.path / "bad.keys") << "\\r{nope}";
  // Three lines, where the drop file written for the rule over all hosts has eleven; the parser
  // must refuse this one.
  std::ofstream(folder.path / "DOOR32.SYS") << "2\r\n47\r\n38400\r\n";
  const Refusal cases[] = {
      {"--headless --keys {nope}",
       "bmdinfo: key script, character 1: unknown key name {nope}\n  {nope}\n  ^"},
      {"--headless --keys ab\\",
       "bmdinfo: key script, character 3: a lone backslash ends the "
       "script\n  ab\\\n    ^"},
      {"--headless --keys \\x4",
       "bmdinfo: key script, character 1: \\x needs two hex digits (\\x00 to \\xFF)\n  \\x4\n  ^"},
      {"--headless --keys-file /nonexistent/keys",
       "bmdinfo: cannot read the key file /nonexistent/keys: No such file or directory"},
      {"--headless --keys-file " + dir + "/bad.keys",
       "bmdinfo: the key file " + dir +
           "/bad.keys: key script, character 3: unknown key name {nope}\n  \\r{nope}\n    ^"},
      {"--door /nonexistent/file",
       "bmdinfo: /nonexistent/file is not a drop file this door "
       "reads: DOOR32.SYS, DOOR.SYS or DORINFO1.DEF"},
      {"--door /dev/null",
       "bmdinfo: /dev/null is not a drop file this door reads: DOOR32.SYS, "
       "DOOR.SYS or DORINFO1.DEF"},
  };
  for (const Refusal& c : cases)
    expect_refused(c);
  // The parser names the file; how each fault reads is the drop file's.
  for (const std::string& drop_file :
       std::vector<std::string>{"/nonexistent/DOOR32.SYS", dir + "/DOOR32.SYS"}) {
    // One file does not exist and the other is there but faulty; the check is the same for both,
    // that status is 2 and the path can be found in the message.
    const entry::ParsedCommandLine r = parse("--door " + drop_file);
    EXPECT_EQ(r.status, 2) << drop_file;
    EXPECT_NE(r.message.find(drop_file), std::string::npos) << r.message;
  }
  // A key file on a standard input that was closed at start.
  expect_refused(
      {"--headless --keys-file -", "bmdinfo: cannot read the key file -: standard input is closed"},
      {.input_closed = true});
}

TEST(CommandLine, EachHostGetsItsSettingsTypedWithItsOwnDefaults) {
  using host::ClockKind;
  using host::caller::EncodingChoice;
  using host::terminal::ColourMode;
  struct Case {
    const char* line;
    HostKind host;
    // Without --clock, a headless run gets the virtual clock and the other hosts in this table get
    // the real one; the export does too, even when --headless is given with it.
    ClockKind clock;
    // Empty both when --colours is left out and when it is given as auto, so the host can't tell
    // the two apart and has to decide in either case.
    std::optional<ColourMode> colours;
  };
  const Case cases[] = {
      {"", HostKind::terminal, ClockKind::real, std::nullopt},
      {"--window --fullscreen", HostKind::window, ClockKind::real, std::nullopt},
      {"--terminal", HostKind::terminal, ClockKind::real, std::nullopt},
      {"--terminal --clock virtual --colours 16", HostKind::terminal, ClockKind::virtual_clock,
       ColourMode::basic_16},
      {"--colours truecolor", HostKind::terminal, ClockKind::real, ColourMode::truecolor},
      {"--clock virtual", HostKind::terminal, ClockKind::virtual_clock, std::nullopt},
      {"--headless", HostKind::headless, ClockKind::virtual_clock, std::nullopt},
      {"--headless --clock real", HostKind::headless, ClockKind::real, std::nullopt},
      {"--telnet --colours 256", HostKind::telnet, ClockKind::real, ColourMode::indexed_256},
      {"--telnet --clock virtual --colours auto", HostKind::telnet, ClockKind::virtual_clock,
       std::nullopt},
      {"--serve 2323", HostKind::serve, ClockKind::real, std::nullopt},
      {"--web 8080 --clock virtual", HostKind::web, ClockKind::virtual_clock, std::nullopt},
      {"--ssh 2222 --colours 16", HostKind::ssh, ClockKind::real, ColourMode::basic_16},
      {"--export d", HostKind::export_files, ClockKind::real, std::nullopt},
      {"--headless --export d", HostKind::export_files, ClockKind::real, std::nullopt},
  };
  for (const Case& c : cases) {
    const entry::ParsedCommandLine r = parse(c.line);
    // Stops the test here, as the next three lines would otherwise read settings that do not
    // exist.
    ASSERT_TRUE(r.settings.has_value()) << c.line << ": " << r.message;
    EXPECT_EQ(r.settings->host, c.host) << c.line;
    EXPECT_EQ(r.settings->clock, c.clock) << c.line;
    EXPECT_EQ(r.settings->colours, c.colours) << c.line;
  }

  // As in the test on numbers: a refused line fails the test and yields default settings, so that
  // each check below can be written as one expression.
  const auto settings = [](const std::string& line) {
    entry::ParsedCommandLine r = parse(line);
    EXPECT_TRUE(r.settings.has_value()) << line << ": " << r.message;
    return r.settings ? std::move(*r.settings) : entry::Settings();
  };
  const entry::Settings window = settings("--window --fullscreen --no-vga");
  EXPECT_TRUE(window.fullscreen);
  // The option is a negative and the setting a positive, so --no-vga must turn to false what is
  // true by default.
  EXPECT_FALSE(window.vga_available);
  EXPECT_TRUE(settings("").vga_available);
  using host::render::Scaling;
  // This line gave no --scale, so the value is the window's default.
  EXPECT_EQ(window.scaling, Scaling::sharp);
  EXPECT_EQ(settings("--window --scale integer").scaling, Scaling::integer);
  EXPECT_EQ(settings("--window --scale sharp").scaling, Scaling::sharp);
  // Needs a display that answers yes: without one a plain line becomes the terminal, which refuses
  // --scale.
  const entry::ParsedCommandLine plain =
      parse("--scale integer", {.display_available = [] { return true; }});
  ASSERT_TRUE(plain.settings.has_value()) << plain.message;
  EXPECT_EQ(plain.settings->host, HostKind::window);
  EXPECT_EQ(plain.settings->scaling, Scaling::integer);

  const entry::Settings headless =
      settings("--headless --keys \\r9{f1} --trace t --wav w --screenshots s --console-stdout");
  // Compared with the key script parser's own result, which shows that the text arrived unchanged
  // but not that it was understood; the count on the next line checks that separately.
  EXPECT_TRUE(headless.keys == host::parse_key_script("\\r9{f1}"));
  EXPECT_EQ(headless.keys.size(), 4u);  // Enter, 9, and F1's two codes
  EXPECT_EQ(headless.outputs.trace, "t");
  EXPECT_EQ(headless.outputs.wav, "w");
  EXPECT_EQ(headless.outputs.screenshots, "s");
  // Keys given on the line leave the file unset, so the two sources can be told apart.
  EXPECT_FALSE(headless.outputs.keys_file.has_value());
  EXPECT_TRUE(headless.console_stdout);

  const entry::Settings caller = settings("--telnet --encoding cp437");
  EXPECT_EQ(caller.encoding, EncodingChoice::cp437);
  // Without the options each host keeps its own limits (a caller's
  // defaults, the terminal's none).
  EXPECT_FALSE(caller.idle.has_value());
  EXPECT_FALSE(caller.session.has_value());
  const entry::Settings terminal = settings("--terminal --idle-minutes 4 --session-minutes 6");
  EXPECT_EQ(terminal.idle, std::chrono::minutes(4));
  EXPECT_EQ(terminal.session, std::chrono::minutes(6));
  EXPECT_FALSE(settings("--terminal").idle.has_value());

  // The two literals join into one line, and the space that ends the first keeps "nobody" and
  // "--idle-minutes" two words.
  const entry::Settings serve = settings(
      "--serve 2323 --max-callers 3 --max-per-address 2 --log l --user nobody "
      "--idle-minutes 7 --session-minutes 9");
  EXPECT_EQ(serve.server.address.host, "") << "every address";
  EXPECT_EQ(serve.server.address.port, 2323);
  EXPECT_EQ(serve.server.max_callers, 3);
  EXPECT_EQ(serve.server.max_per_address, 2);
  EXPECT_EQ(serve.server.log, "l");
  EXPECT_EQ(serve.server.user, "nobody");
  EXPECT_EQ(serve.idle, std::chrono::minutes(7));
  EXPECT_EQ(serve.session, std::chrono::minutes(9));
  // An address with a host, and none of the options, so the checks that follow pin the defaults:
  // 32 callers, 4 from one address, and no user.
  const entry::Settings defaults = settings("--serve 10.1.2.3:23");
  EXPECT_EQ(defaults.server.address.host, "10.1.2.3");
  EXPECT_EQ(defaults.server.address.port, 23);
  EXPECT_EQ(defaults.server.max_callers, 32);
  EXPECT_EQ(defaults.server.max_per_address, 4);
  EXPECT_EQ(defaults.server.log, "-");
  EXPECT_FALSE(defaults.server.user.has_value());
  // A page is reached from this machine alone unless HOST says otherwise.
  EXPECT_EQ(settings("--web 8080").server.address.host, "127.0.0.1");
  // The brackets keep the colons inside the address apart from the one before the port, and they
  // are not part of the stored host.
  EXPECT_EQ(settings("--web [::1]:8080").server.address.host, "::1");
  EXPECT_EQ(settings("--export out").export_folder, "out");
  // An SSH server listens on every address; its key is where --host-key
  // says, or (unset) in its default place.
  const entry::Settings ssh = settings("--ssh 2222 --host-key /k/key");
  EXPECT_EQ(ssh.server.address.host, "");
  EXPECT_EQ(ssh.server.address.port, 2222);
  EXPECT_EQ(ssh.host_key, "/k/key");
  EXPECT_FALSE(settings("--ssh 2222").host_key.has_value());
  // Passed as a list because words() can't produce the empty last word. The value is there but
  // empty, so this is not the case of a missing value, and its message differs from "needs a file
  // (FILE)".
  const entry::ParsedCommandLine empty = parse_command_line({"--ssh", "2222", "--host-key", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.message, "bmdinfo: --host-key needs the key file's name (see --help)");
}

TEST(CommandLine, ADoorsDropFileIsReadByTheParser) {
  TempFolder folder("bmdinfo_command_line_door");
  std::string text =
      "COM0:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nADA MARSH\r\nLantern Falls, "
      "OR\r\n555-0143\r\n555-0178\r\n\r\n20\r\n42\r\n12/23/26\r\n1800\r\n17\r\nGR\r\n";
  // With these 32 the file has the 52 lines of a full DOOR.SYS.
  for (int i = 0; i < 32; ++i)
    text += "0\r\n";
  std::ofstream(folder.path / "DOOR.SYS") << text;
  const entry::ParsedCommandLine r = parse("--door " + (folder.path / "DOOR.SYS").string());
  ASSERT_TRUE(r.settings.has_value()) << r.message;
  EXPECT_EQ(r.settings->host, HostKind::door);
  EXPECT_EQ(r.settings->door.kind, host::caller::DropFileKind::door_sys);
  // Goes with the COM0: on the file's first line.
  EXPECT_EQ(r.settings->door.connection, host::caller::DoorConnection::stdio);
  EXPECT_EQ(r.settings->door.minutes_left, 17);
}

// --help reads as a man page's synopsis does: at most 80 columns, and every
// option the parser takes described in it.
TEST(CommandLine, HelpFitsEightyColumnsAndDescribesEveryOption) {
  const entry::ParsedCommandLine help = parse_command_line({"--help"});
  // Help comes back without settings, as a refusal does. What tells them apart is the status and
  // the error flag, so code that calls the parser has to look at those and not just at the missing
  // settings.
  ASSERT_FALSE(help.settings.has_value());
  EXPECT_EQ(help.status, 0);
  EXPECT_FALSE(help.message_is_error);
  std::istringstream lines(help.message);
  // size() counts bytes, so this equals columns only while the help is plain ASCII.
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << line;
  // The help text itself adds this heading for an option it does not describe, so its absence
  // covers options that are missing from the list below as well.
  EXPECT_EQ(help.message.find("Not described above"), std::string::npos) << help.message;
  for (const char* option : {"--window",
                             "--terminal",
                             "--headless",
                             "--no-vga",
                             "--keys",
                             "--keys-file",
                             "--trace",
                             "--screenshots",
                             "--wav",
                             "--clock",
                             "--console-stdout",
                             "--colours",
                             "--fullscreen",
                             "--scale",
                             "--export",
                             "--telnet",
                             "--encoding",
                             "--serve",
                             "--door",
                             "--web",
                             "--ssh",
                             "--host-key",
                             "--max-callers",
                             "--max-per-address",
                             "--log",
                             "--user",
                             "--idle-minutes",
                             "--session-minutes",
                             "--version",
                             "--help",
                             "-h"}) {
    // The space or comma after the name is what makes the match exact: "--keys" must not be found
    // merely because "--keys-file" is there. A name directly followed by a line end would not
    // count.
    const bool named = help.message.find(std::string(option) + ' ') != std::string::npos ||
                       help.message.find(std::string(option) + ',') != std::string::npos;
    EXPECT_TRUE(named) << option;
  }
}

// Each host is in the usage and has a line of its own, from the table of
// hosts; the groups' headings list their hosts.
TEST(CommandLine, HelpListsEveryHostOnceInTheUsageAndInItsOwnLine) {
  const std::string help = parse_command_line({"--help"}).message;
  EXPECT_TRUE(
      help.starts_with("Usage: bmdinfo [--window | --terminal | --headless | --telnet | "
                       "--serve ADDRESS\n               | --door FILE | --web ADDRESS | --ssh "
                       "ADDRESS] [OPTION]...\n"))
      << help;
  // Each piece begins with a line feed, so it matches only at the start of a line and not where an
  // option is mentioned within a sentence. Where the host takes an address, the piece spans two
  // lines, as the description begins on the next one.
  for (const char* line :
       {"\n  bmdinfo               a window when a display",
        "\n  bmdinfo --window      in a window\n", "\n  bmdinfo --terminal    in the terminal",
        "\n  bmdinfo --headless    no display;", "\n  bmdinfo --telnet      one caller:",
        "\n  bmdinfo --serve [HOST:]PORT\n                        a telnet",
        "\n  bmdinfo --door FILE   a BBS door",
        "\n  bmdinfo --web [HOST:]PORT\n                        a web server",
        "\n  bmdinfo --ssh [HOST:]PORT\n                        an SSH server",
        "\nCaller (--telnet, --serve, --door, --web, --ssh):\n",
        "\nServer (--serve, --web, --ssh):\n", "\nSSH (--ssh):\n  --host-key FILE"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
}

TEST(CommandLine, AnOptionMissingFromTheHelpIsListedAtItsEnd) {
  // Calls the help with a made-up list in place of the parser's own: --window and --keys are
  // described in the text, --sundial and -q are not.
  const std::string text = entry::help_text({"--window", "--sundial", "--keys", "-q"});
  const std::size_t at = text.find("Not described above:");
  // An ASSERT, as substr would throw if given npos.
  ASSERT_NE(at, std::string::npos);
  // Compared up to the end of the text, so nothing may follow the list, and the options stand in
  // the order they were passed.
  EXPECT_EQ(text.substr(at), "Not described above:\n  --sundial\n  -q\n");
  EXPECT_EQ(entry::help_text({"--window", "--keys"}).find("Not described above"),
            std::string::npos);
}

// --- The program as a process ----------------------------------------------

struct Result {
  // The three things a user or a script sees of a finished run; standard output and standard error
  // are kept apart so that a test can require one of them to be empty.
  int status;
  std::string out;
  std::string err;
};

// Runs bmdinfo with `arguments` (shell words) and no display.
Result run(const std::string& arguments, const std::string& input = "") {
  // Standard error goes through a file, apart from the standard output that command_output
  // returns. The process id in both names keeps parallel test processes apart; calls within one
  // process reuse the names, one after the other.
  const auto dir = std::filesystem::temp_directory_path();
  const auto err_path = dir / ("bmdinfo_err_" + std::to_string(::getpid()));
  const auto in_path = dir / ("bmdinfo_in_" + std::to_string(::getpid()));
  // Written and closed before the shell opens it. With no `input` the file is still made, empty,
  // so the program finds the end of its input at once and never a terminal.
  std::ofstream(in_path) << input;
  // Both display variables are removed so that the result is the same on a desktop as on a build
  // machine. `arguments` goes in unquoted, so the shell splits it, and a test must put its own
  // quotes around backslashes and braces.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(BMDINFO_PATH) +
                              " " + arguments + " <" + in_path.string() + " 2>" + err_path.string();
  Result r;
  auto [out, status] = support::command_output(command);
  r.out = std::move(out);
  r.status = status;
  std::ifstream err(err_path);
  r.err.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove(err_path);
  std::filesystem::remove(in_path);
  return r;
}

TEST(CommandLine, HeadlessRunWritesItsTraceAndEndsWithStatusZero) {
  const auto trace = std::filesystem::temp_directory_path() / "bmdinfo_cli_trace.jsonl";
  // The single quotes hand the backslashes to the program untouched. The script is seven keys:
  // four times Enter, a 9, and Enter twice more.
  const Result r = run("--headless --keys '\\r\\r\\r\\r9\\r\\r' --trace " + trace.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\a\r\n");  // the title's bell and the menu's line ending
  std::ifstream in(trace);
  int key_waits = 0;
  nlohmann::json last;
  // Each line of the trace is a JSON object of its own. `last` is overwritten each time, so after
  // the loop it holds the final event, which must be the exit.
  for (std::string line; std::getline(in, line);) {
    last = nlohmann::json::parse(line);
    key_waits += last.at("event") == "key_wait";
  }
  // One wait for each of the seven keys: none is left over and the program does not ask for an
  // eighth.
  EXPECT_EQ(key_waits, 7);
  EXPECT_EQ(last.at("event"), "exit");
  EXPECT_EQ(last.at("status"), 0);
  EXPECT_EQ(last.at("reason"), "return");
  std::filesystem::remove(trace);
}

TEST(CommandLine, KeysFileFromStandardInput) {
  // The same seven keys as in the test above, spread over two lines of a file, and the run must
  // again end with 0.
  const Result r = run("--headless --keys-file -", "\\r\\r\\r\\r\n9\\r\\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// A refused line reaches standard error with a line feed, status 2, and
// nothing is drawn; so does a host that cannot start.
TEST(CommandLine, RefusedLinesExitWithStatusTwoAndSayWhy) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  // Each text needs only to occur in standard error, so a row may give the whole message or just
  // its telling part. The last two paths fail for root as well: /nonexistent/dir is not there, and
  // /proc/version is a file, under which no folder can be made.
  const Case cases[] = {
      // The parser's, as the process prints them.
      {"--bogus", "bmdinfo: The following argument was not expected: --bogus (see --help)\n"},
      {"--headless --keys '{nope}'",
       "bmdinfo: key script, character 1: unknown key name {nope}\n  {nope}\n  ^\n"},
      {"--keys 9",
       "bmdinfo: --keys applies only to --headless; the terminal was chosen, as no host was "
       "named and no display is available (see --help)\n"},
      {"--serve 99999", "--serve 99999: not an address to listen on"},
      {"--door /nonexistent/DOOR32.SYS", "/nonexistent/DOOR32.SYS"},
      // With no display and no terminal the program says how to run
      // without either.
      {"", "no display is available and there is no terminal to run in; run with --headless"},
      {"--terminal", "there is no terminal to run in; run with --headless"},
      {"--window", "cannot open a window: no display"},
      {"--headless --trace /nonexistent/dir/t.jsonl", "cannot write the trace file"},
      {"--export /proc/version/x", "cannot make the export folder"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.arguments << ": nothing is drawn";
  }
}

// Typed at a terminal, --telnet says so before a byte of negotiation.
TEST(CommandLine, TelnetOnATerminalIsRefusedBeforeAnyByteReachesIt) {
  // Runs the program on a pseudo-terminal, so its standard input really is a terminal, where the
  // parser's own test only said so through ProcessStart.
  pty_run::PtyRun run({.arguments = {"--telnet"}});
  const pty_run::Ended end = run.wait_exit();
  EXPECT_EQ(end.status, 2);
  // Equality with the whole output proves that no other byte came before or after the message. The
  // line ends in \r\n because the terminal turns the program's line feed into that pair.
  EXPECT_EQ(run.output(),
            "bmdinfo: --telnet takes a telnet connection on standard input, which is a terminal "
            "here; give --terminal to run in this terminal, or --serve [HOST:]PORT to offer the "
            "program to callers\r\n");
  EXPECT_TRUE(run.modes_as_before());
}

// A port below 1024 as a user who may not bind one: the message names both
// ways to get it.
TEST(CommandLine, APortOnlyRootMayBindIsRefusedNamingTheFix) {
  // Linux keeps the first port that needs no privilege here. If the file can't be opened, the
  // extraction fails and leaves the usual 1024 in place.
  std::ifstream start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int unprivileged_from = 1024;
  start >> unprivileged_from;
  // 23 is the port tried below. With a limit of 23 or less, any user may bind it and the refusal
  // can't be provoked, so the test is skipped.
  if (unprivileged_from <= 23)
    GTEST_SKIP() << "every port may be bound here";
  const auto err_path =
      std::filesystem::temp_directory_path() / ("bmdinfo_bind_" + std::to_string(::getpid()));
  // run() won't do here, as the child has to give up root between the fork and the start of the
  // program.
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened while the child still has the test's rights; user 65534 might not be allowed to
    // create it, but keeps the open descriptor. Further down, the group is changed before the
    // user, because after setuid the process may no longer change its group.
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    // Root becomes nobody for good; anyone else is refused as they are.
    if (::geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(127);
    // Given without --user. A child that was still root would be refused for that by the parser
    // and never reach the bind, which is one more reason to drop the rights first.
    execl(BMDINFO_PATH, BMDINFO_PATH, "--serve", "127.0.0.1:23", nullptr);
    // Reached only if the program could not be started. _exit leaves out the exit handlers and
    // buffered output copied from the test process, and 127 can't be mistaken for the 2 expected
    // below.
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  std::ifstream in(err_path);
  const std::string err(std::istreambuf_iterator<char>(in), {});
  // Removed before the first ASSERT, so that a failure leaves no file behind.
  std::filesystem::remove(err_path);
  // The exit status has a meaning only for a child that exited; one killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2) << err;
  EXPECT_EQ(err,
            "bmdinfo: cannot listen on 127.0.0.1:23: Permission denied (give a port of 1024 or "
            "more, or start as root with --user NAME)\n");
}

TEST(CommandLine, HelpAndVersionSucceed) {
  const Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  // The process must print the parser's message unchanged, to the last line feed, and on standard
  // output, as help that was asked for is no error.
  EXPECT_EQ(help.out, parse_command_line({"--help"}).message);
  EXPECT_TRUE(help.err.empty()) << help.err;
  // --version decides even with a host on the line: the program prints it and ends, with no
  // headless run.
  const Result version = run("--version --headless");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("bmdinfo 1.0")) << version.out;
}

TEST(CommandLine, VersionGivesTheLicenceAndTheFontsAttribution) {
  const Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  // The licence and the credit for the font are looked for one by one, so their order and the text
  // between them can change freely.
  for (const char* says : {"GNU GPL version 3 or later", "Ultimate Oldschool PC Font Pack", "VileR",
                           "CC BY-SA 4.0", "https://int10h.org/oldschool-pc-fonts/"}) {
    EXPECT_NE(version.out.find(says), std::string::npos) << says;
  }
}

}  // namespace
