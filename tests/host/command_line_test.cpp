// The program as a user runs it: its command line, exit statuses, standard
// output and trace file.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/command_line.hpp"

namespace {

struct Result {
  // Holds -1 when the command did not exit normally. No exit status is negative, so such a run
  // matches no expected value.
  int status;
  std::string out;
  std::string err;
};

// Runs bmdinfo with `arguments` (shell words) and no display.
Result run(const std::string& arguments, const std::string& input = "") {
  // Both file names carry the process id, so test processes running at once do not share them.
  // Calls within one process follow one another and reuse the names, which works because each call
  // removes its files before it returns.
  const auto dir = std::filesystem::temp_directory_path();
  const auto err_path = dir / ("bmdinfo_err_" + std::to_string(::getpid()));
  const auto in_path = dir / ("bmdinfo_in_" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement, so the input is flushed and
  // closed before the shell opens the file. With no input given the file is empty and a read meets
  // its end at once, instead of waiting on the tester's terminal.
  std::ofstream(in_path) << input;
  // The arguments go into the shell line unquoted, so a caller can pass several words and must
  // quote a key script itself. Input and error are files and output is a pipe, so none of the
  // three is a terminal; the cases that expect "no terminal" depend on that.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(BMDINFO_PATH) +
                              " " + arguments + " <" + in_path.string() + " 2>" + err_path.string();
  Result r;
  std::FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  // Reads until the pipe's end before pclose, so a long output such as the help cannot leave the
  // child blocked on a full pipe. Appending by count keeps zero bytes.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    r.out.append(buffer, n);
  // pclose waits for the command to end, so the error file is complete when it is read below.
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(err_path);
  r.err.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove(err_path);
  std::filesystem::remove(in_path);
  return r;
}

TEST(CommandLine, HeadlessRunWritesItsTraceAndEndsWithStatusZero) {
  const auto trace = std::filesystem::temp_directory_path() / "bmdinfo_cli_trace.jsonl";
  // Inside the single quotes the shell leaves the backslashes alone, so the key script parser gets
  // them. The script is seven keys: four Enters, a 9 and two Enters.
  const Result r = run("--headless --keys '\\r\\r\\r\\r9\\r\\r' --trace " + trace.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\a\r\n");  // the title's bell and the menu's line ending
  std::ifstream in(trace);
  int key_waits = 0;
  nlohmann::json last;
  // Each line has to be a JSON value of its own, since parse throws on anything else and fails the
  // test. After the loop `last` holds the final line, so the checks on it also prove that nothing
  // follows the exit event.
  for (std::string line; std::getline(in, line);) {
    last = nlohmann::json::parse(line);
    key_waits += last.at("event") == "key_wait";
  }
  // One wait for each of the seven keys: 4 + 1 + 2.
  EXPECT_EQ(key_waits, 7);
  EXPECT_EQ(last.at("event"), "exit");
  EXPECT_EQ(last.at("status"), 0);
  EXPECT_EQ(last.at("reason"), "return");
  std::filesystem::remove(trace);
}

TEST(CommandLine, KeysFileFromStandardInput) {
  // These are the same seven keys, split over two lines. The real line breaks are not keys, and
  // only the written \r sequences press Enter.
  const Result r = run("--headless --keys-file -", "\\r\\r\\r\\r\n9\\r\\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CommandLine, RefusedLinesExitWithStatusTwoAndSayWhy) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  // Each text need only occur somewhere in the error output, so the wording around it is free. In
  // the second case the script is ab and a lone backslash, which stands at offset 2 and is
  // reported as character 3. In the last, /proc/version is a file, so no folder can be made
  // beneath it whatever rights the tester has.
  const Case cases[] = {
      {"--headless --keys '{nope}'", "unknown key name {nope}"},
      {"--headless --keys 'ab\\'", "character 3"},
      {"--keys 9", "--keys applies only to --headless"},
      {"--headless --colours 16", "--colours applies only to the terminal"},
      {"--headless --fullscreen", "--fullscreen applies only to the window"},
      {"--headless --scale integer", "--scale applies only to the window"},
      {"--window --scale round", "--scale"},
      {"--export d --scale integer", "--scale cannot be given with --export"},
      {"--terminal --trace t.jsonl", "--trace applies only to --headless"},
      {"--headless --window", "excludes"},
      {"--headless --keys a --keys-file b", "excludes"},
      {"--headless --clock sundial", "--clock"},
      {"--window --clock virtual",
       "--clock applies only to --headless, --terminal and the callers"},
      {"--terminal --encoding cp437", "--encoding applies only to the callers' terminal hosts"},
      {"--telnet --max-callers 3", "--max-callers applies only to the servers"},
      {"--door d --max-per-address 3", "--max-per-address applies only to the servers"},
      {"--telnet --log l", "--log applies only to the servers"},
      {"--terminal --user nobody", "--user applies only to the servers"},
      // A page is no terminal: its host has no encoding and no colours.
      {"--web 8080 --encoding cp437", "--encoding applies only to the callers' terminal hosts"},
      {"--web 8080 --colours 16", "--colours applies only to the terminal"},
      {"--web 8080 --serve 2323", "excludes"},
      {"--web 8080 --telnet", "excludes"},
      {"--web 8080 --keys 9", "--keys applies only to --headless"},
      {"--web 70000", "--web 70000: not an address to listen on"},
      {"--export d --web 8080", "--web cannot be given with --export"},
      {"--headless --idle-minutes 3", "--idle-minutes applies only to the callers' hosts"},
      {"--terminal --session-minutes 3", "--session-minutes applies only to the callers' hosts"},
      {"--serve 2323 --idle-minutes 0", "--idle-minutes"},
      {"--serve 2323 --max-callers 0", "--max-callers"},
      {"--serve 2323 --telnet", "excludes"},
      {"--serve 2323 --door d", "excludes"},
      {"--serve 99999", "--serve 99999: not an address to listen on"},
      {"--serve host:", "not an address to listen on"},
      {"--export d --serve 2323", "--serve cannot be given with --export"},
      {"--door /nonexistent/DOOR32.SYS", "/nonexistent/DOOR32.SYS"},
      {"--telnet --encoding latin1", "--encoding"},
      {"--telnet --headless", "excludes"},
      {"--telnet --terminal", "excludes"},
      {"--telnet --keys 9", "--keys applies only to --headless"},
      {"--telnet --fullscreen", "--fullscreen applies only to the window"},
      {"--export d --telnet", "--telnet cannot be given with --export"},
      {"--bogus", "--bogus"},
      // With no display and no terminal the program says how to run
      // without either.
      {"", "no display is available and there is no terminal to run in; run with --headless"},
      {"--terminal", "there is no terminal to run in; run with --headless"},
      {"--window", "cannot open a window: no display"},
      {"--headless --keys-file /nonexistent/keys", "cannot read the key file"},
      {"--headless --trace /nonexistent/dir/t.jsonl", "cannot write the trace file"},
      // The export types its own keys and writes its own files.
      {"--export d --keys a", "--keys cannot be given with --export"},
      {"--headless --export d --keys-file k", "--keys-file cannot be given with --export"},
      {"--export d --terminal", "--terminal cannot be given with --export"},
      {"--window --export d", "--window cannot be given with --export"},
      {"--export d --wav w", "--wav cannot be given with --export"},
      {"--export d --no-vga", "--no-vga cannot be given with --export"},
      {"--export /proc/version/x", "cannot make the export folder"},
  };
  // Every case starts the program afresh, and a failed check does not stop the loop, so one run of
  // the test lists all the cases that are wrong.
  for (const Case& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << ": " << r.err;
    // The reason for a refusal belongs on standard error alone.
    EXPECT_TRUE(r.out.empty()) << c.arguments << ": nothing is drawn";
  }
}

// Text the user asked for goes to standard output with status 0, unlike a refusal.
TEST(CommandLine, HelpAndVersionSucceed) {
  const Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
  EXPECT_NE(help.out.find("--colours"), std::string::npos);
  EXPECT_NE(help.out.find("--export"), std::string::npos);
  const Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("bmdinfo"), std::string::npos);
}

// --help reads as a man page's synopsis does: at most 80 columns, and every
// option the parser takes described in it.
TEST(CommandLine, HelpFitsEightyColumnsAndDescribesEveryOption) {
  // Calls the parser directly, without a child process. A result without options means there is
  // nothing to run, only a message and a status to end with.
  const host::ParsedCommandLine help = host::parse_command_line({"--help"});
  ASSERT_FALSE(help.options.has_value());
  EXPECT_EQ(help.status, 0);
  std::istringstream lines(help.message);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << line;
  // help_text adds this heading when an option it was given has no description, so its absence
  // covers the parser's options even if the list below falls behind.
  EXPECT_EQ(help.message.find("Not described above"), std::string::npos) << help.message;
  for (const char* option :
       {"--window",          "--terminal",        "--headless",    "--no-vga", "--keys",
        "--keys-file",       "--trace",           "--screenshots", "--wav",    "--clock",
        "--console-stdout",  "--colours",         "--fullscreen",  "--scale",  "--export",
        "--telnet",          "--encoding",        "--serve",       "--door",   "--web",
        "--max-callers",     "--max-per-address", "--log",         "--user",   "--idle-minutes",
        "--session-minutes", "--version",         "--help",        "-h"}) {
    // The space or comma after the name keeps a longer option from standing in for a shorter one:
    // "--keys-file" does not count as "--keys". A name directly before a line break is not found.
    const bool named = help.message.find(std::string(option) + ' ') != std::string::npos ||
                       help.message.find(std::string(option) + ',') != std::string::npos;
    EXPECT_TRUE(named) << option;
  }
}

TEST(CommandLine, AnOptionMissingFromTheHelpIsListedAtItsEnd) {
  // Two of the four names are described in the help and two are not.
  const std::string text = host::help_text({"--window", "--sundial", "--keys", "-q"});
  const std::size_t at = text.find("Not described above:");
  ASSERT_NE(at, std::string::npos);
  // The substring runs to the end of the text, so this fixes the order, the indent of two spaces
  // and that nothing comes after the list.
  EXPECT_EQ(text.substr(at), "Not described above:\n  --sundial\n  -q\n");
  EXPECT_EQ(host::help_text({"--window", "--keys"}).find("Not described above"), std::string::npos);
}

TEST(CommandLine, VersionGivesTheLicenceAndTheFontsAttribution) {
  const Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  // Each phrase is sought on its own, so their order is free, but a line break inside one would
  // fail the test.
  for (const char* says : {"GNU GPL version 3 or later", "Ultimate Oldschool PC Font Pack", "VileR",
                           "CC BY-SA 4.0", "https://int10h.org/oldschool-pc-fonts/"}) {
    EXPECT_NE(version.out.find(says), std::string::npos) << says;
  }
}

}  // namespace
