/*
 * Turns the argument list into either a filled set of options or a message with an exit status.
 * CLI11 checks the form first: names, value ranges and options that exclude each other. The host
 * is then worked out from what was given, and tables of rules refuse options that the chosen host
 * has no use for. Help and version requests leave by the same route as errors, but with status 0.
 * The help text is written by hand, and the parser's own list of options is compared with it so
 * that an option left out of it still shows up.
 */
#include "host/command_line.hpp"

#include <CLI/CLI.hpp>

#include <sstream>
#include <string_view>

#include "host/exit_status.hpp"

namespace host {

namespace {

constexpr const char* version_text =
    "bmdinfo 1.0, the Blackmarrowdelve BBS information program\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n"
    "\n"
    "Fonts: IBM BIOS 8x8 and IBM VGA 8x16 of the Ultimate Oldschool PC Font Pack,\n"
    "(c) 2015-2016 VileR <https://int10h.org/oldschool-pc-fonts/>, licensed under\n"
    "CC BY-SA 4.0 <https://creativecommons.org/licenses/by-sa/4.0/>, rasterised\n"
    "into bitmaps for this program.";
// Heads the options that are registered with the parser but that the synopsis does not describe.
constexpr std::string_view unlisted_heading = "Not described above:";

// Gives each refusal one form, for example "bmdinfo: --wav applies only to --headless (see
// --help)".
std::string refuse(const std::string& what) {
  return "bmdinfo: " + what + " (see --help)";
}

// What --help prints: the synopsis of each host and its options, at most 80
// columns wide.
constexpr const char* synopsis =
    R"(Usage: bmdinfo [--window | --terminal | --headless | --telnet | --serve ADDRESS
               | --door FILE | --web ADDRESS] [OPTION]...

The Blackmarrowdelve BBS information program: the board's pages in colour
text, and a VGA palette demo with PC-speaker tones.

  bmdinfo               a window when a display is available, else the terminal
  bmdinfo --window      in a window
  bmdinfo --terminal    in the terminal the program was started from
  bmdinfo --headless    no display; keys come from --keys or --keys-file
  bmdinfo --telnet      one caller: telnet on standard input and output
                        (inetd, systemd socket activation, socat)
  bmdinfo --serve [HOST:]PORT
                        a telnet server, one process per caller (no HOST:
                        all addresses)
  bmdinfo --door FILE   a BBS door: the caller's connection as the drop file
                        says (DOOR32.SYS: the local terminal or the telnet
                        socket it names; DOOR.SYS, DORINFO1.DEF: the caller
                        on standard input and output)
  bmdinfo --web [HOST:]PORT
                        a web server: the program in a browser page, with its
                        sound, one process per page (no HOST: 127.0.0.1)

Any host:
  --no-vga              the adapter has no 320x200 256-colour mode

Window:
  --fullscreen          start in full screen (Alt+Enter toggles it)
  --scale sharp|integer
                        how the picture fills the window: sharp, the default,
                        at 4:3, each line drawn a whole number of times and
                        blended only where lines meet; integer, whole
                        multiples of the lines only

Terminal:
  --colours auto|truecolor|256|16
                        how colours are written; auto, the default, is
                        truecolor when COLORTERM says truecolor or 24bit
                        (but not under GNU screen), 16 on the Linux console,
                        else 256
  --clock real|virtual  which clock drives the machine (default real)

Caller (--telnet, --serve, --door, --web):
  --encoding auto|cp437|utf8
                        how the caller's terminal reads bytes; auto, the
                        default, is cp437 for the terminal types of BBS
                        terminals (ANSI, ANSI-BBS, PC-ANSI, SYNCTERM,
                        NETRUNNER, QODEM, CP437) or none reported, else utf8
                        (not --web)
  --colours, --clock    as for the terminal (--colours in utf8 only, not --web)
  --idle-minutes N      the longest key wait without a key (default 5)
  --session-minutes N   the longest session (default 30; a door: at most the
                        minutes its drop file leaves)

Server (--serve, --web):
  --max-callers N       callers at once (default 32)
  --max-per-address N   callers at once from one address (default 4)
  --log FILE            the log, JSON Lines, appended to ('-', the default:
                        standard error); when it cannot be written, said
                        once, the server goes on and counts the lines lost
  --user NAME           started as root: bind, then run as NAME (without it
                        the server refuses to start as root)

Headless:
  --keys KEYS           the keys typed ahead, as a key script (below)
  --keys-file FILE      the same, read from FILE ('-' reads standard input)
  --trace FILE          write the trace (JSON Lines) to FILE
  --screenshots DIR     a PNG of the screen at every key wait and every change
                        of the picture
  --wav FILE            the PC speaker's sound, 44100 Hz, mono, 16-bit PCM
  --clock real|virtual  which clock drives the machine (default virtual)
  --console-stdout      standard output is the console, onto the screen,
                        instead of a redirection

Export (headless, with no other option):
  --export DIR          write into DIR every text page as an .ANS file with
                        a SAUCE record (01-title.ans ... 15-no-vga.ans, in
                        the order a caller meets them), FILE_ID.DIZ, the
                        demo's mode 19 part as an animated GIF in the demo's
                        timing (demo.gif), its finale as a PNG
                        (demo-finale.png) and its sound as a WAV (demo.wav);
                        nothing else in DIR is touched

  -h, --help            print this text and exit
  --version             print the program's name and version and exit

Key scripts: each character is one key code. \r Enter, \e Escape,
\b Backspace, \t Tab, \0, \xHH (two hex digits), \\, {up} {down} {left}
{right} {home} {end} {pgup} {pgdn} {ins} {del} {f1} ... {f10}, and {break},
the break key. In a key file, line breaks are skipped.

Exit status: 0 after 9 at the main menu; 1 when the demo finds no VGA;
2 for a refused command line or key script, a host that cannot start, or a
headless output that could not be written; 130 for the break key, SIGINT, a
closed window or a key script run out; 129 and 143 for SIGHUP and SIGTERM
(129 also when a caller hangs up); 124 for a caller's session past its idle or
session minutes. A server exits 0 after SIGINT or SIGTERM, 1 instead when
lines of its log were lost (how many, on standard error).
)";

}  // namespace

// Returns the synopsis unchanged when it mentions each name in `options`; otherwise the missing
// names follow it, one to a line, in the order given.
std::string help_text(const std::vector<std::string>& options) {
  const std::string_view text = synopsis;
  // A name counts as described only where it stands as a whole word. The `--keys` at the head of
  // `--keys-file` is followed by a dash and does not count, so the search goes on to the next
  // place.
  const auto described = [&](const std::string& name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos;
         at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      // The end of the text is tested first, since `text[end]` would otherwise read past it. Other
      // characters after a name, such as a closing bracket or a colon, do not count as its end: a
      // name mentioned only in that way is listed as missing.
      if (end == text.size() || text[end] == ' ' || text[end] == ',' || text[end] == '\n')
        return true;
    }
    return false;
  };
  std::string out(text);
  bool first = true;
  for (const std::string& name : options) {
    if (described(name))
      continue;
    // The heading is written with the first missing name, so a complete synopsis gets no empty
    // section.
    if (first)
      out += "\n" + std::string(unlisted_heading) + "\n";
    first = false;
    out += "  " + name + "\n";
  }
  return out;
}

// `arguments` holds what follows the program's name; the name itself would be parsed as one more
// argument. Parse errors do not leave this function: they come back as a status and a message,
// with `options` left as constructed.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CLI::App app{"The Blackmarrowdelve BBS information program.", "bmdinfo"};
  // The parser writes through references into these fields and into the flags below, so they must
  // stay in place until parsing is over; `o` is moved out only in the last step.
  Options o;
  // The hosts chosen by a bare flag are kept in locals because they end up as the single value
  // `o.host`. Those that take an address or a file keep it in `o`, where the host needs it later.
  bool window = false, terminal = false, headless = false;

  auto* window_flag = app.add_flag("--window", window, "in a window");
  auto* terminal_flag = app.add_flag("--terminal", terminal, "in the terminal it was started from");
  bool telnet = false;
  auto* telnet_flag =
      app.add_flag("--telnet", telnet, "one caller: telnet on standard input and output");
  auto* headless_flag =
      app.add_flag("--headless", headless, "no display; keys come from --keys or --keys-file");
  auto* serve = app.add_option("--serve", o.serve, "a telnet server, one process per caller")
                    ->type_name("[HOST:]PORT");
  auto* door = app.add_option("--door", o.door, "a BBS door, connected as the drop file says")
                   ->type_name("FILE");
  auto* web = app.add_option("--web", o.web, "a web server, one process per page")
                  ->type_name("[HOST:]PORT");
  // CLI11 applies an exclusion in both directions, so each pair is named once and every line is
  // one shorter than the line before: 6 + 5 + 4 + 3 + 2 + 1 = 21 pairs for seven hosts. A new host
  // has to be added to each of these lines. Two hosts together make the parse fail, which is what
  // lets the choice of host below assume at most one.
  window_flag->excludes(terminal_flag, headless_flag, telnet_flag, serve, door, web);
  terminal_flag->excludes(headless_flag, telnet_flag, serve, door, web);
  telnet_flag->excludes(headless_flag, serve, door, web);
  headless_flag->excludes(serve, door, web);
  serve->excludes(door, web);
  door->excludes(web);
  // The range includes both ends, so 1 is accepted and 0 is refused. It is checked during the
  // parse whichever host was chosen; whether the option suits that host is decided later by the
  // table.
  auto* max_callers = app.add_option("--max-callers", o.max_callers, "servers: callers at once")
                          ->check(CLI::Range(1, 100000))
                          ->type_name("N");
  auto* max_per_address = app.add_option("--max-per-address", o.max_per_address,
                                         "servers: callers at once from one address")
                              ->check(CLI::Range(1, 100000))
                              ->type_name("N");
  auto* log = app.add_option("--log", o.log, "servers: the log, JSON Lines ('-': standard error)")
                  ->type_name("FILE");
  auto* user =
      app.add_option("--user", o.user, "servers started as root: run as NAME")->type_name("NAME");
  // Whole minutes, and at least one: there is no value here that turns the limit off.
  auto* idle = app.add_option("--idle-minutes", o.idle_minutes, "callers: the longest key wait")
                   ->check(CLI::Range(1, 10000))
                   ->type_name("N");
  auto* session =
      app.add_option("--session-minutes", o.session_minutes, "callers: the longest session")
          ->check(CLI::Range(1, 10000))
          ->type_name("N");

  app.add_flag("--no-vga", o.no_vga, "the adapter has no 320x200 256-colour mode");
  auto* keys =
      app.add_option("--keys", o.keys, "headless: the keys typed ahead")->type_name("KEYS");
  auto* keys_file = app.add_option("--keys-file", o.keys_file,
                                   "headless: the keys, read from FILE ('-' reads standard input)")
                        ->type_name("FILE");
  // There is one key script for a run, so it comes either from the command line or from a file.
  keys->excludes(keys_file);
  app.add_option("--trace", o.trace, "headless: write the trace (JSON Lines) to FILE")
      ->type_name("FILE");
  app.add_option("--screenshots", o.screenshots,
                 "headless: a PNG of the screen at every key wait and every frame event")
      ->type_name("DIR");
  app.add_option("--wav", o.wav, "headless: the PC speaker's sound over the run")
      ->type_name("FILE");
  // The default differs between hosts, so the option's pointer is kept to find out afterwards
  // whether a clock was named at all.
  auto* clock = app.add_option("--clock", o.clock,
                               "headless, terminal: which clock drives the machine (default "
                               "virtual headless, real in the terminal)")
                    ->check(CLI::IsMember({"real", "virtual"}))
                    ->type_name("real|virtual");
  app.add_flag("--console-stdout", o.console_stdout,
               "headless: standard output is the console instead of a redirection");
  auto* colours = app.add_option("--colours", o.colours, "terminal: how colours are written")
                      ->check(CLI::IsMember({"auto", "truecolor", "256", "16"}))
                      ->type_name("auto|truecolor|256|16");
  app.add_flag("--fullscreen", o.fullscreen, "window: start in full screen");
  auto* scale = app.add_option("--scale", o.scale, "window: how the picture fills the window")
                    ->check(CLI::IsMember({"sharp", "integer"}))
                    ->type_name("sharp|integer");
  auto* encoding =
      app.add_option("--encoding", o.encoding, "callers: how the caller's terminal reads bytes")
          ->check(CLI::IsMember({"auto", "cp437", "utf8"}));
  // Registered without exclusions; what may not accompany it is refused after the parse, with a
  // message that names the option.
  app.add_option("--export", o.export_folder,
                 "headless, no key script: into DIR, every text page as an .ANS file with a "
                 "SAUCE record (01-title.ans ... 15-no-vga.ans), FILE_ID.DIZ, the demo's mode 19 "
                 "part as an animated GIF in the demo's timing (demo.gif), its finale as a PNG "
                 "(demo-finale.png) and its sound as a WAV (demo.wav); nothing else in DIR is "
                 "touched")
      ->type_name("DIR");
  // The parser reports this flag by throwing, as it does for help, so the text reaches the caller
  // through the catch block below.
  app.set_version_flag("--version", version_text);
  // Replaces CLI11's generated help with the hand-written one. The short descriptions given to the
  // options above therefore do not appear in `--help`; only the names are used, to find those the
  // synopsis lacks.
  app.formatter_fn([](const CLI::App* a, const std::string&, CLI::AppFormatMode) {
    std::vector<std::string> names;
    // An option goes by its first long name, or by its first short one when it has no long name,
    // so the help option is looked up as `--help` and not as `-h`.
    for (const CLI::Option* option : a->get_options())
      names.push_back(option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                   : "--" + option->get_lnames().front());
    return help_text(names);
  });

  ParsedCommandLine result;
  // This overload of `parse` takes its arguments from the back of the vector, so they are handed
  // over in reverse. In the given order, a value would be met before the option it belongs to.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // `exit` writes its text to these streams instead of the process's own, which leaves printing
    // to whoever receives the result.
    std::ostringstream out, err;
    // CLI11 gives 0 for help and version and a different code for each kind of error; all of the
    // latter become the one status for a refused command line.
    result.status = app.exit(e, out, err) == 0 ? 0 : exit_status::refused;
    result.message_is_error = result.status != 0;
    // For help and version the text is what `exit` wrote. For an error the exception's own words
    // are put into the common form, and what went to `err` is dropped.
    result.message = result.status == 0 ? out.str() : refuse(e.what());
    return result;
  }
  // The values alone cannot tell a default from the same value typed by the user, and the tables
  // below refuse an option only when it was really given.
  o.clock_given = clock->count() > 0;
  o.colours_given = colours->count() > 0;
  o.encoding_given = encoding->count() > 0;
  // At most one of these holds after the exclusions, so the order of the tests does not matter.
  // With none given the host stays automatic.
  o.host = window     ? HostKind::window
           : terminal ? HostKind::terminal
           : headless ? HostKind::headless
           : telnet   ? HostKind::telnet
           : o.serve  ? HostKind::serve
           : o.door   ? HostKind::door
           : o.web    ? HostKind::web
                      : HostKind::automatic;

  // One rule about one option. When `given` is true and `applies` is false the command line is
  // refused, and `needs` completes the sentence "applies only to".
  struct Check {
    bool given;
    const char* name;
    bool applies;
    const char* needs;
  };
  // The export runs headless with keys of its own and writes its own files.
  if (o.export_folder) {
    // Being given is enough for a refusal here, so `applies` and `needs` are not read. The hosts
    // share the first row because at most one can be present; its name falls through to `--web`,
    // which is harmless when none is, as the row is then skipped. `--headless` is not among them
    // and may accompany the export. The options for callers and servers have no row either: they
    // are refused by the second table, once the host is headless.
    const Check alone[] = {
        {window || terminal || telnet || o.serve || o.door || o.web,
         window     ? "--window"
         : terminal ? "--terminal"
         : telnet   ? "--telnet"
         : o.serve  ? "--serve"
         : o.door   ? "--door"
                    : "--web",
         false, nullptr},
        {o.keys.has_value(), "--keys", false, nullptr},
        {o.keys_file.has_value(), "--keys-file", false, nullptr},
        {o.trace.has_value(), "--trace", false, nullptr},
        {o.screenshots.has_value(), "--screenshots", false, nullptr},
        {o.wav.has_value(), "--wav", false, nullptr},
        {o.clock_given, "--clock", false, nullptr},
        {o.console_stdout, "--console-stdout", false, nullptr},
        {o.no_vga, "--no-vga", false, nullptr},
        {o.colours_given, "--colours", false, nullptr},
        {o.fullscreen, "--fullscreen", false, nullptr},
        {scale->count() > 0, "--scale", false, nullptr},
    };
    // The first row that was given decides the message; further conflicts are not mentioned.
    for (const Check& c : alone) {
      if (c.given) {
        result.status = 2;
        result.message_is_error = true;
        result.message = refuse(std::string(c.name) + " cannot be given with --export");
        return result;
      }
    }
    // Without this an export given alone would stay automatic, and the second table would let
    // window or caller rules apply to the wrong host.
    o.host = HostKind::headless;
  }
  // These are worked out after the export has settled the host, since the rows below depend on
  // them.
  const bool is_headless = o.host == HostKind::headless;
  const bool is_web = o.host == HostKind::web;
  const bool is_server = o.host == HostKind::serve || is_web;
  // Callers with a terminal, and all callers.
  const bool is_terminal_caller =
      o.host == HostKind::telnet || o.host == HostKind::serve || o.host == HostKind::door;
  // A browser page has a caller's time limits and clock, but not a caller's terminal, so
  // `--encoding` and `--colours` use the narrower test.
  const bool is_caller = is_terminal_caller || is_web;
  // Each row pairs an option with the hosts that use it. `--wav out.wav` alone leaves the host
  // automatic, so its row is refused and the user is pointed to `--headless`. `--colours`,
  // `--fullscreen` and `--scale` are accepted for the automatic host, which may turn out to be a
  // terminal or a window, while `--clock` needs a host to be named. `--no-vga` has no row because
  // it suits any host. A new option that is tied to a host needs a row here, or it would be
  // accepted and pass without a word elsewhere.
  const Check checks[] = {
      {o.keys.has_value(), "--keys", is_headless, "--headless"},
      {o.keys_file.has_value(), "--keys-file", is_headless, "--headless"},
      {o.trace.has_value(), "--trace", is_headless, "--headless"},
      {o.screenshots.has_value(), "--screenshots", is_headless, "--headless"},
      {o.wav.has_value(), "--wav", is_headless, "--headless"},
      {o.clock_given, "--clock", is_headless || o.host == HostKind::terminal || is_caller,
       "--headless, --terminal and the callers' hosts (--telnet, --serve, --door, --web)"},
      {o.console_stdout, "--console-stdout", is_headless, "--headless"},
      {o.colours_given, "--colours",
       o.host == HostKind::terminal || o.host == HostKind::automatic || is_terminal_caller,
       "the terminal and the callers' terminal hosts (--telnet, --serve, --door)"},
      {o.encoding_given, "--encoding", is_terminal_caller,
       "the callers' terminal hosts (--telnet, --serve, --door)"},
      {idle->count() > 0, "--idle-minutes", is_caller,
       "the callers' hosts (--telnet, --serve, --door, --web)"},
      {session->count() > 0, "--session-minutes", is_caller,
       "the callers' hosts (--telnet, --serve, --door, --web)"},
      {max_callers->count() > 0, "--max-callers", is_server, "the servers (--serve, --web)"},
      {max_per_address->count() > 0, "--max-per-address", is_server,
       "the servers (--serve, --web)"},
      {log->count() > 0, "--log", is_server, "the servers (--serve, --web)"},
      {user->count() > 0, "--user", is_server, "the servers (--serve, --web)"},
      {o.fullscreen, "--fullscreen", o.host == HostKind::window || o.host == HostKind::automatic,
       "the window"},
      {scale->count() > 0, "--scale", o.host == HostKind::window || o.host == HostKind::automatic,
       "the window"},
  };
  // Rows are tried in order and the first misplaced option ends the check, so one message is given
  // even when several options are out of place.
  for (const Check& c : checks) {
    if (c.given && !c.applies) {
      result.status = exit_status::refused;
      result.message_is_error = true;
      result.message = refuse(std::string(c.name) + " applies only to " + c.needs);
      return result;
    }
  }
  // The options are handed over only once all the rules have passed; each refusal above returns
  // without them.
  result.options = std::move(o);
  return result;
}

}  // namespace host
