/*
 * Turns the program's argument words into the settings of one host or into a message to print, and
 * composes the help text. CLI11 splits the words into a Given, and from there two tables decide:
 * hosts() holds the hosts and their relations, rules() where an option applies.
 * parse_command_line() runs the steps in a fixed order: parse, look for a value left out, find the
 * host, apply the rules, then fill in the settings and read a key or drop file. The checks return
 * an optional string, nullopt meaning no objection, and once a refusal stands the later checks are
 * skipped. Help and refusals take their host names from the host table, so they follow a change
 * there.
 */
#include "entry/command_line.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <sstream>
#include <string_view>

#include "entry/key_file.hpp"
#include "host/exit_status.hpp"

namespace entry {

namespace {

using host::exit_status::refused;

// declare() hands this to CLI11 as the version flag's text; it comes back through app.exit() in
// parse_command_line(), with status 0.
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
// Heads the options that help_text() finds declared but not described in the synopsis; with none
// of those it is not printed.
constexpr std::string_view unlisted_heading = "Not described above:";

// --- Groups of hosts, and where an option applies ---------------------------

// Hosts that share options, by what they are.
struct Group {
  // A pointer to one of Host's bool members, so membership is read from the host table each time:
  // a host joins a group by its own entry there, and nothing changes here.
  bool Host::*member;
  std::string_view phrase;  // in a refusal
};
constexpr Group callers{&Host::caller, "the callers' hosts"};
constexpr Group caller_terminals{&Host::caller_terminal, "the callers' terminal hosts"};
constexpr Group servers{&Host::server, "the servers"};

// The options of a group's hosts: "--serve, --web".
std::string options_of(const Group& group) {
  // Hosts come in table order. The separator goes before an option once something has been
  // written, so no comma leads or trails, and a group without hosts gives an empty string.
  std::string out;
  for (const Host& h : hosts()) {
    if (h.*group.member)
      out += (out.empty() ? "" : ", ") + std::string(h.option);
  }
  return out;
}

// Where an option applies, as its refusal names it: one host by its option
// ("--terminal": that host alone), a host by its name ("the terminal": also
// plain bmdinfo, which may turn out to be it), or a group of hosts.
struct Place {
  // Decides which of the other two fields counts: `host` for option and name, `group` for group.
  // `group` stays null in the first two cases and must not be followed there.
  enum class By { option, name, group } by;
  HostKind host = HostKind::automatic;
  const Group* group = nullptr;
};
Place by_option(HostKind kind) {
  return {Place::By::option, kind};
}
Place by_name(HostKind kind) {
  return {Place::By::name, kind};
}
// Keeps the group's address, not a copy, so the group must outlive the place. The constants above
// do; a temporary would leave the rule table with a dangling pointer.
Place in(const Group& group) {
  return {Place::By::group, HostKind::automatic, &group};
}

// Tells whether a host of this kind falls under the place. `may_become` and bit() work as a set
// with one bit a kind, so by name a host also counts when the place's host is among those it may
// turn into; by option only the exact kind does.
bool covers(const Place& place, HostKind kind) {
  switch (place.by) {
    case Place::By::option:
      return kind == place.host;
    case Place::By::name:
      return kind == place.host || (host_of(kind).may_become & bit(place.host)) != 0;
    case Place::By::group:
      return host_of(kind).*place.group->member;
  }
  // Reached only if `by` holds none of its three values; a new kind of place needs its own case
  // here and in describe().
  return false;
}

// The words match how covers() judges: an option for one exact host, a name for a host that may
// also be reached by plain bmdinfo, and a phrase with the options spelled out for a group.
std::string describe(const Place& place) {
  switch (place.by) {
    case Place::By::option:
      return std::string(host_of(place.host).option);
    case Place::By::name:
      return std::string(host_of(place.host).name);
    case Place::By::group:
      return std::string(place.group->phrase) + " (" + options_of(*place.group) + ")";
  }
  return {};
}

// An option and the hosts it applies to (none named: every host), in the
// order a line with several that do not apply is refused by.
struct Rule {
  // Spelled with its dashes and exactly as declare() registers it: given() looks it up with
  // CLI11's get_option(), which throws for a name it does not know.
  std::string_view option;
  std::vector<Place> places;

  bool applies_to(HostKind kind) const {
    // Without this an empty list would fall through the loop and mean no host at all, and --no-vga
    // would be refused everywhere.
    if (places.empty())
      return true;
    for (const Place& p : places) {
      if (covers(p, kind))
        return true;
    }
    return false;
  }
  // "--headless, --terminal and the callers' hosts (...)".
  std::string places_text() const {
    std::string out;
    // Of three places, index 1 gets a comma and index 2, the last, gets \"and\"; of two, index 1
    // is already the last, so no comma appears.
    for (std::size_t i = 0; i < places.size(); ++i)
      out += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + describe(places[i]);
    return out;
  }
};

const std::vector<Rule>& rules() {
  using enum HostKind;
  // Built on the first call and kept for the rest of the run. A new entry's position matters when
  // several options are wrong at once, since the first that does not apply is the one reported.
  static const std::vector<Rule> table = {
      {"--keys", {by_option(headless)}},
      {"--keys-file", {by_option(headless)}},
      {"--trace", {by_option(headless)}},
      {"--screenshots", {by_option(headless)}},
      {"--wav", {by_option(headless)}},
      {"--clock", {by_option(headless), by_option(terminal), in(callers)}},
      {"--console-stdout", {by_option(headless)}},
      {"--no-vga", {}},
      {"--colours", {by_name(terminal), in(caller_terminals)}},
      {"--encoding", {in(caller_terminals)}},
      {"--idle-minutes", {by_name(terminal), in(callers)}},
      {"--session-minutes", {by_name(terminal), in(callers)}},
      {"--max-callers", {in(servers)}},
      {"--max-per-address", {in(servers)}},
      {"--log", {in(servers)}},
      {"--user", {in(servers)}},
      {"--host-key", {by_option(ssh)}},
      {"--fullscreen", {by_name(window)}},
      {"--scale", {by_name(window)}},
  };
  return table;
}

// --- --help ------------------------------------------------------------------

// The usage line, its choices of host wrapped at 80 columns.
std::string usage() {
  // Hosts without an option have nothing to type and those without a summary are kept out of the
  // help, so neither becomes a choice.
  std::vector<std::string> choices;
  // The hosts on this machine first, then the callers'.
  for (const bool caller : {false, true}) {
    for (const Host& h : hosts()) {
      if (!h.option.empty() && !h.summary.empty() && h.caller == caller)
        choices.push_back(std::string(h.option) +
                          (h.usage_argument.empty() ? "" : " " + std::string(h.usage_argument)));
    }
  }
  constexpr std::size_t width = 80;
  // \"Usage: bmdinfo \" is 15 characters long, so the bar that starts a wrapped line stands right
  // under the opening bracket.
  const std::string indent(15, ' ');
  std::string out, line = "Usage: bmdinfo [";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // A choice carries its bar in front and the last one its closing bracket, so both are counted
    // in the width and a wrapped line begins with the bar.
    const std::string word =
        (i == 0 ? "" : "| ") + choices[i] + (i + 1 == choices.size() ? "]" : "");
    // The 1 is the joining space. With 60 characters in the line, a 19-character word makes
    // exactly 80 and stays, while one of 20 makes 81 and starts a new line. The first choice never
    // wraps, as it must follow the bracket.
    if (i > 0 && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent + word;
    } else {
      line += (i == 0 ? "" : " ") + word;
    }
  }
  return out + line + " [OPTION]...\n";
}

// A line of each host: how it is started, and what it is.
std::string host_lines() {
  // Where the summaries start; the same indent is used for their continuation lines.
  constexpr std::size_t column = 24;
  std::string out;
  for (const bool caller : {false, true}) {
    for (const Host& h : hosts()) {
      if (h.summary.empty() || h.caller != caller)
        continue;
      std::string start = "  bmdinfo";
      if (!h.option.empty())
        start += " " + std::string(h.option);
      if (!h.argument.empty())
        start += " " + std::string(h.argument);
      // At least two spaces must separate the start from its summary. \"  bmdinfo\" has 9
      // characters and gets 15 spaces; 22 characters still fit with two, and from 23 on the
      // summary moves to a line of its own.
      out += start.size() + 2 <= column ? start + std::string(column - start.size(), ' ')
                                        : start + "\n" + std::string(column, ' ');
      // A summary may hold line breaks of its own; each is followed by the indent so that the text
      // stays in its column.
      for (const char c : h.summary)
        out += c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, c);
      out += '\n';
    }
  }
  return out;
}

// What --help prints: the synopsis of each host and its options, at most 80
// columns wide.
std::string synopsis() {
  // The raw strings break off inside parentheses: one ends after \"Caller (\" and the next begins
  // with \"):\", with the group's options put between them from the host table. help_text()
  // searches the finished text for option names, so an option counts as described when its name
  // appears here, followed by a space, a comma or a line end.
  return usage() +
         "\n"
         "The Blackmarrowdelve BBS information program: the board's pages in colour\n"
         "text, and a VGA palette demo with PC-speaker tones.\n"
         "\n" +
         host_lines() +
         R"(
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
  --idle-minutes N, --session-minutes N
                        as for a caller (below), but no limit unless given

Caller ()" +
         options_of(callers) +
         R"():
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

Server ()" +
         options_of(servers) +
         R"():
  --max-callers N       callers at once (default 32)
  --max-per-address N   callers at once from one address (default 4)
  --log FILE            the log, JSON Lines, appended to ('-', the default:
                        standard error); when it cannot be written, said
                        once, the server goes on and counts the lines lost
  --user NAME           started as root: bind, then run as NAME (without it
                        the server refuses to start as root)

SSH (--ssh):
  --host-key FILE       the server's Ed25519 host key, made (mode 0600) when
                        missing; refused when others can read it (default:
                        $STATE_DIRECTORY/ssh_host_ed25519_key under systemd,
                        /var/lib/bmdinfo/ as root, else in
                        ~/.local/state/bmdinfo/)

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
}

// --- Reading the line ------------------------------------------------------

// The choices of --clock, --colours and --scale by name (--encoding's are the
// caller's own).
template <typename T>
struct Named {
  // names_of(), choices_of() and value_of() work from these fields by name; the first two also
  // take the caller's encoding table, which has to offer `name` as well.
  std::string_view name;
  T value;
};
constexpr std::array<Named<host::ClockKind>, 2> clock_choices = {{
    {"real", host::ClockKind::real},
    {"virtual", host::ClockKind::virtual_clock},
}};
// \"auto\" maps to no value, which leaves the choice of a mode open in the settings rather than
// making it here.
constexpr std::array<Named<std::optional<host::terminal::ColourMode>>, 4> colour_choices = {{
    {"auto", std::nullopt},
    {"truecolor", host::terminal::ColourMode::truecolor},
    {"256", host::terminal::ColourMode::indexed_256},
    {"16", host::terminal::ColourMode::basic_16},
}};
constexpr std::array<Named<host::render::Scaling>, 2> scale_choices = {{
    {"sharp", host::render::Scaling::sharp},
    {"integer", host::render::Scaling::integer},
}};

// Feeds CLI11's membership check, so the names accepted and the values looked up later come from
// one table.
template <typename Table>
std::vector<std::string> names_of(const Table& table) {
  std::vector<std::string> names;
  for (const auto& c : table)
    names.emplace_back(c.name);
  return names;
}

// "real|virtual".
template <typename Table>
std::string choices_of(const Table& table) {
  std::string out;
  for (const auto& c : table)
    out += (out.empty() ? "" : "|") + std::string(c.name);
  return out;
}

// Returns the value by copy. The name must have passed the membership check made from the same
// table; an empty or unknown name would quietly give the first entry's value.
template <typename Table>
auto value_of(const Table& table, std::string_view name) {
  for (const auto& c : table) {
    if (c.name == name)
      return c.value;
  }
  return table.front().value;  // CLI11 took only the names
}

// The line as CLI11 reads it, before the rules are applied: each host's
// option, the choices by name, the minutes as numbers, the rest straight
// into the settings.
struct Given {
  // Both arrays are indexed by HostKind. A host uses one of them: `flag` when its option takes no
  // argument, `value` when it does.
  std::array<bool, host_kinds> flag{};
  std::array<std::optional<std::string>, host_kinds> value;
  bool no_vga = false;
  std::optional<std::string> keys;
  // `clock` starts empty because its default depends on the chosen host; settle() looks at it only
  // when --clock was given. The other three start with the name of their default, so they can be
  // looked up unconditionally.
  std::string clock, colours = "auto", encoding = "auto", scale = "sharp";
  std::optional<int> idle_minutes, session_minutes;
  Settings settings;

  bool named(const Host& h) const {
    const auto at = static_cast<std::size_t>(h.kind);
    // A host with an argument counts as named as soon as a value was stored, even an empty one.
    return flag[at] || value[at].has_value();
  }
};

// A whole number from `low` to `high`, in decimal (CLI11 alone would read
// 010 as octal and 0x10 as hex): the text is put back as the number read.
CLI::Validator whole_number(int low, int high) {
  // A CLI11 validator reports success with an empty string and a fault with its message. The text
  // comes in by reference, which lets this one replace it as well as check it.
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // The condition becomes 0 or 1, the number of sign characters to skip, so one leading sign
        // is allowed and a second is caught as a non-digit below.
        const std::string_view digits =
            std::string_view(text).substr(!text.empty() && (text[0] == '+' || text[0] == '-'));
        // Catches the empty text and a lone sign as well as letters, which also guarantees that
        // `text[0]` exists further down.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
          return text + " is not a whole number";
        long long value = 0;
        // from_chars() reads a minus sign but not a plus, so a plus is stepped over. It reads
        // decimal whatever the leading zeros.
        const auto [end, fault] =
            std::from_chars(text.data() + (text[0] == '+'), text.data() + text.size(), value);
        // A number too long for `long long` sets `fault` and is refused as out of range, like one
        // that was read but lies outside the limits.
        if (fault != std::errc() || value < low || value > high)
          return "Value " + text + " not in range " + std::to_string(low) + " to " +
                 std::to_string(high);
        // CLI11 converts this text afterwards: \"010\" has become \"10\" and is taken as ten, and
        // \"+5\" has become \"5\".
        text = std::to_string(value);
        return {};
      },
      "");
}

// Declares every option to CLI11 (its checks with no description: the type
// names are ours alone), which checks their values (in the order
// declared here) and that no two hosts are given.
void declare(CLI::App& app, Given& g) {
  // CLI11 keeps references to these variables and writes through them during the parse, so `g`
  // must stay where it is for as long as the app is used.
  Settings& s = g.settings;
  std::vector<CLI::Option*> exclusive;
  for (const Host& h : hosts()) {
    if (h.option.empty())
      continue;
    const auto at = static_cast<std::size_t>(h.kind);
    CLI::Option* option = h.argument.empty() ? app.add_flag(std::string(h.option), g.flag[at])
                                             : app.add_option(std::string(h.option), g.value[at])
                                                   ->type_name(std::string(h.argument));
    // A host that stands in for others is left out of the mutual exclusion, because its conflicts
    // follow different rules; refuse_beside() settles those after the parse.
    if (h.stands_in_for == 0) {
      // Each new host is set against all the earlier ones, which covers every pair once; CLI11
      // makes an exclusion count in both directions.
      for (CLI::Option* other : exclusive)
        other->excludes(option);
      exclusive.push_back(option);
    }
  }
  // The number options use transform() and not check(): CLI11 lets a check only inspect the text,
  // and whole_number() has to rewrite it.
  app.add_option("--max-callers", s.server.max_callers)
      ->transform(whole_number(1, 100000))
      ->type_name("N");
  app.add_option("--max-per-address", s.server.max_per_address)
      ->transform(whole_number(1, 100000))
      ->type_name("N");
  app.add_option("--log", s.server.log)->type_name("FILE");
  app.add_option("--user", s.server.user)->type_name("NAME");
  app.add_option("--host-key", s.host_key)->type_name("FILE");
  app.add_option("--idle-minutes", g.idle_minutes)
      ->transform(whole_number(1, 10000))
      ->type_name("N");
  app.add_option("--session-minutes", g.session_minutes)
      ->transform(whole_number(1, 10000))
      ->type_name("N");
  app.add_flag("--no-vga", g.no_vga);
  // The two are alternative sources for the same keys, and read_keys() would silently prefer the
  // file if both got through.
  auto* keys = app.add_option("--keys", g.keys)->type_name("KEYS");
  auto* keys_file = app.add_option("--keys-file", s.outputs.keys_file)->type_name("FILE");
  keys->excludes(keys_file);
  app.add_option("--trace", s.outputs.trace)->type_name("FILE");
  app.add_option("--screenshots", s.outputs.screenshots)->type_name("DIR");
  app.add_option("--wav", s.outputs.wav)->type_name("FILE");
  app.add_option("--clock", g.clock)
      ->check(CLI::IsMember(names_of(clock_choices)).description(""))
      ->type_name(choices_of(clock_choices));
  app.add_flag("--console-stdout", s.console_stdout);
  app.add_option("--colours", g.colours)
      ->check(CLI::IsMember(names_of(colour_choices)).description(""))
      ->type_name(choices_of(colour_choices));
  app.add_flag("--fullscreen", s.fullscreen);
  app.add_option("--scale", g.scale)
      ->check(CLI::IsMember(names_of(scale_choices)).description(""))
      ->type_name(choices_of(scale_choices));
  app.add_option("--encoding", g.encoding)
      ->check(CLI::IsMember(names_of(host::caller::encoding_choices)).description(""))
      ->type_name(choices_of(host::caller::encoding_choices));
  app.set_version_flag("--version", version_text);
  // Replaces CLI11's own help layout altogether. The names passed on are those actually declared,
  // CLI11's help and version options included, in long form where there is one.
  app.formatter_fn([](const CLI::App* a, const std::string&, CLI::AppFormatMode) {
    std::vector<std::string> names;
    for (const CLI::Option* option : a->get_options())
      names.push_back(option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                   : "--" + option->get_lnames().front());
    return help_text(names);
  });
}

// Given on the line: an option with a value, or a flag set.
bool given(const CLI::App& app, std::string_view name) {
  const CLI::Option* option = app.get_option(std::string(name));
  // A maximum of 0 values marks a flag. A flag can be written with a value, so --no-vga=false has
  // a count of 1 and yet reads as not given.
  return option->count() > 0 && (option->get_expected_max() != 0 || option->as<bool>());
}

// The host the line names, or plain bmdinfo's.
const Host& named_host(const Given& g) {
  // Hosts that stand in for others are looked for first, since such a host may share the line with
  // one it replaces and must then win. The second pass finds at most one host on a line that CLI11
  // accepted.
  for (const Host& h : hosts()) {
    if (h.stands_in_for != 0 && g.named(h))
      return h;
  }
  for (const Host& h : hosts()) {
    if (g.named(h))
      return h;
  }
  return host_of(HostKind::automatic);
}

// The host plain bmdinfo becomes: a window when a display is available,
// else the terminal.
const Host& chosen_for_plain(const ProcessStart& process) {
  // The callback may be empty, which counts as no display; calling it unchecked would throw.
  const bool display = process.display_available && process.display_available();
  return host_of(display ? HostKind::window : HostKind::terminal);
}

// The refusal of a line, as it is printed.
std::string refusal(const std::string& what) {
  return "bmdinfo: " + what;
}
std::string refusal_see_help(const std::string& what) {
  return refusal(what + " (see --help)");
}

// What an option takes, as the refusal of a line that gives it nothing
// says it: "an address ([HOST:]PORT), e.g. 2323".
std::string what_it_takes(const CLI::Option& option) {
  // The comparisons below need the type name alone. CLI11 appends the descriptions of an option's
  // validators to it, which is why declare() keeps those empty.
  const std::string type = option.get_type_name();
  for (const Host& h : hosts()) {
    // CLI11 stores long names without dashes, hence the substr(2). `server` is tested first
    // because substr() throws on an option shorter than that, as a host without an option has.
    if (h.server && h.option.substr(2) == option.get_lnames().front())
      return "an address (" + type + "), e.g. " + std::string(h.example_port);
  }
  struct Noun {
    std::string_view type, noun;
  };
  constexpr Noun nouns[] = {{"FILE", "a file"},
                            {"DIR", "a folder"},
                            {"NAME", "a user name"},
                            {"KEYS", "a key script"},
                            {"N", "a number"}};
  for (const Noun& n : nouns) {
    if (type == n.type)
      return std::string(n.noun) + " (" + type + ")";
  }
  return "one of " + type;  // the choices: "real|virtual"
}

// An option given no value: it ends the line, or an option follows it.
// CLI11 would take what follows whatever it is (--serve's address "--log",
// --export's folder "--no-vga"); a value that starts with "--" is given as
// --option=VALUE.
std::optional<std::string> refuse_missing_value(const CLI::App& app,
                                                const std::vector<std::string>& arguments) {
  // Goes over the raw words, since after the parse a swallowed option can no longer be told from a
  // value.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A bare \"--\" ends the options for CLI11 too; what follows is not an option lacking its
    // value.
    if (word == "--")
      break;
    // With an equals sign the value is part of the word, so nothing after it can be mistaken for
    // one.
    if (!word.starts_with("--") || word.find('=') != std::string::npos)
      continue;
    const CLI::Option* option = app.get_option_no_throw(word);
    // Unknown names are left to CLI11's own message, and flags need no value.
    if (option == nullptr || option->get_expected_min() == 0)
      continue;
    // The next word is the value and is skipped, so it is not examined as an option. A single dash
    // is accepted, which keeps \"--keys-file -\" working for standard input.
    if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      ++i;
      continue;
    }
    // For \"--log --user bob\" this gives \"--log needs a file (FILE) (see --help)\".
    return refusal_see_help(word + " needs " + what_it_takes(*option));
  }
  return std::nullopt;
}

// A host given instead of others takes no other host, and none of their
// options.
std::optional<std::string> refuse_beside(const Host& chosen, const Given& g, const CLI::App& app) {
  // Ordinary hosts are already kept apart by the exclusions made in declare().
  if (chosen.stands_in_for == 0)
    return std::nullopt;
  const auto cannot = [&](std::string_view what) {
    return refusal_see_help(std::string(what) + " cannot be given with " +
                            std::string(chosen.option));
  };
  for (const Host& h : hosts()) {
    // Naming a host that the chosen one stands in for is allowed; one outside that set is refused.
    if (&h != &chosen && g.named(h) && (chosen.stands_in_for & bit(h.kind)) == 0)
      return cannot(h.option);
  }
  for (const Rule& rule : rules()) {
    if (!given(app, rule.option))
      continue;
    // One replaced host that takes the option is enough to refuse it. A rule without places
    // applies to all of them, so --no-vga is refused here too.
    for (const Host& h : hosts()) {
      if ((chosen.stands_in_for & bit(h.kind)) != 0 && rule.applies_to(h.kind))
        return cannot(rule.option);
    }
  }
  return std::nullopt;
}

// An option the chosen host does not take. When no host was named, the
// refusal says which host plain bmdinfo chose and why, and names the one it
// might have become that takes the option.
std::optional<std::string> refuse_not_applying(const Host& chosen, bool named,
                                               const CLI::App& app) {
  for (const Rule& rule : rules()) {
    // The host is the resolved one, window or terminal for plain bmdinfo, so an option can be
    // refused on one machine and accepted on another.
    if (!given(app, rule.option) || rule.applies_to(chosen.kind))
      continue;
    std::string why = std::string(rule.option) + " applies only to " + rule.places_text();
    if (!named) {
      why += "; " + std::string(chosen.name) + " was chosen, as no host was named and " +
             std::string(chosen.chosen_when);
      for (const Host& h : hosts()) {
        // Suggests only hosts that plain bmdinfo could have become and that take the option, so
        // following the advice does not run into the same refusal.
        if (&h != &chosen && (host_of(HostKind::automatic).may_become & bit(h.kind)) != 0 &&
            rule.applies_to(h.kind))
          why += ": give " + std::string(h.option) + " for " + std::string(h.name);
      }
    }
    return refusal_see_help(why);
  }
  return std::nullopt;
}

// A telnet caller on standard input: none is there when it is a terminal,
// and the session would only fill it with code page 437 and negotiation.
std::optional<std::string> refuse_input(const Host& chosen, const ProcessStart& process) {
  if (chosen.kind != HostKind::telnet || !process.input_terminal)
    return std::nullopt;
  const Host& server = host_of(HostKind::serve);
  return refusal(std::string(chosen.option) +
                 " takes a telnet connection on standard input, which is a terminal here; give " +
                 std::string(host_of(HostKind::terminal).option) + " to run in this terminal, or " +
                 std::string(server.option) + " " + std::string(server.argument) +
                 " to offer the program to callers");
}

// A server's address, and whom it runs its callers as.
std::optional<std::string> read_server(const Host& h, const std::string& text,
                                       const ProcessStart& process, Settings& s) {
  auto address = host::server::parse_listen_address(text);
  if (!address) {
    const std::string example(h.example_port);
    return refusal_see_help(std::string(h.option) + " " + text +
                            ": not an address to listen on; give " + std::string(h.argument) +
                            ", e.g. " + example + " or 127.0.0.1:" + example);
  }
  // The host part is optional in [HOST:]PORT; the default comes from the server's own table entry,
  // so servers can differ in it.
  if (address->host.empty())
    address->host = h.default_listen_host;
  s.server.address = *address;
  // Checked after the address, so a line with both faults is refused for the address first.
  if (process.root && !s.server.user)
    return refusal("a server started as root needs --user NAME, the account its callers run as");
  return std::nullopt;
}

std::optional<std::string> read_door(const std::string& path, Settings& s) {
  // A drop file error becomes an ordinary refusal; exceptions of other types pass through to the
  // caller.
  try {
    s.door = host::caller::read_drop_file(path);
  } catch (const host::caller::DropFileError& e) {
    return refusal(e.what());
  }
  return std::nullopt;
}

// The headless host's keys: --keys, or the key file's.
std::optional<std::string> read_keys(const Given& g, const ProcessStart& process, Settings& s) {
  // With neither --keys nor a key file the script is empty and still goes through the parser.
  std::string script = g.keys.value_or("");
  const std::optional<std::string>& file = s.outputs.keys_file;
  if (file) {
    KeyFileText text = read_key_file(*file, 0, process.input_closed);
    if (!text.error.empty())
      return refusal(text.error);
    script = std::move(text.script);
  }
  try {
    s.keys = host::parse_key_script(script);
  } catch (const host::KeyScriptError& e) {
    // The message is built from the error and the script together, so `script` has to stay intact
    // through the parse. The file's name is put in front when the keys did not come from the line
    // itself.
    return refusal((file ? "the key file " + *file + ": " : std::string()) +
                   host::describe(e, script));
  }
  return std::nullopt;
}

// The settings of the chosen host from what was given, and what is read
// from the files it names.
std::optional<std::string> settle(const Host& chosen, bool named, Given& g, const CLI::App& app,
                                  const ProcessStart& process) {
  // Changes `g.settings` in place, even on a path that ends in a refusal; parse_command_line()
  // hands them on only when none was returned.
  Settings& s = g.settings;
  s.host = chosen.kind;
  s.host_named = named;
  s.vga_available = !g.no_vga;
  // Without --clock the host's own default from the table applies.
  s.clock = given(app, "--clock") ? value_of(clock_choices, g.clock) : chosen.clock;
  s.colours = value_of(colour_choices, g.colours);
  s.scaling = value_of(scale_choices, g.scale);
  // The dereference relies on declare() having let through only names from the encoding table,
  // \"auto\" included.
  s.encoding = *host::caller::parse_encoding_choice(g.encoding);
  // When not given, the limit stays as Settings has it, which keeps \"not given\" distinct from
  // any number.
  if (g.idle_minutes)
    s.idle = std::chrono::minutes(*g.idle_minutes);
  if (g.session_minutes)
    s.session = std::chrono::minutes(*g.session_minutes);
  if (s.host_key && s.host_key->empty())
    return refusal_see_help("--host-key needs the key file's name");
  // Dereferenced below for servers, the door and the export. That holds because these are chosen
  // only by being named, and it requires that each has an argument in the host table; otherwise
  // its name would land in `flag` and this would be empty.
  const std::optional<std::string>& value = g.value[static_cast<std::size_t>(chosen.kind)];
  if (chosen.server)
    return read_server(chosen, *value, process, s);
  // Servers have already returned, so only the other kinds that need a value or a file appear
  // here.
  switch (chosen.kind) {
    case HostKind::door:
      return read_door(*value, s);
    case HostKind::headless:
      return read_keys(g, process, s);
    case HostKind::export_files:
      s.export_folder = *value;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Joins the fixed synopsis with a list of the names it does not mention, so an option that is
// declared but forgotten in the text still shows up in --help.
std::string help_text(const std::vector<std::string>& options) {
  const std::string text = synopsis();
  const auto described = [&](const std::string& name) {
    // A hit counts only when the name ends there: \"--keys\" inside \"--keys-file\" is followed by
    // a dash, so the search goes on from the next character.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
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
    if (first)
      out += "\n" + std::string(unlisted_heading) + "\n";
    first = false;
    out += "  " + name + "\n";
  }
  return out;
}

// Reports refusals and the help text through the result instead of printing them. On a refusal the
// settings in the result keep their defaults.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     const ProcessStart& process) {
  CLI::App app{"The Blackmarrowdelve BBS information program.", "bmdinfo"};
  Given g;
  declare(app, g);

  ParsedCommandLine result;
  // CLI11's parse() of a vector takes the words from the back, so they must be handed over in
  // reverse; the original order is still needed for refuse_missing_value().
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  std::optional<std::string> why;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // --help and --version.
    std::ostringstream out, err;
    // CLI11 signals help and version by exceptions too. For those exit() returns 0 and writes the
    // text to `out`, and the result goes back without being marked as an error.
    if (app.exit(e, out, err) == 0) {
      result.message = out.str();
      return result;
    }
    // Kept rather than returned, since a missing value found next explains the fault better and
    // replaces it.
    why = refusal_see_help(e.what());
  }
  // A value left out, before whatever CLI11 made of what followed.
  if (std::optional<std::string> missing = refuse_missing_value(app, arguments))
    why = std::move(missing);
  // Also runs after a failed parse, when `g` may be only partly filled; in that case `why` is set
  // and the host found is not used.
  const Host& named = named_host(g);
  const bool host_named = named.kind != HostKind::automatic;
  if (!why)
    why = refuse_beside(named, g, app);
  if (!why) {
    // The display is asked about only when no host was named and nothing has been refused so far.
    const Host& chosen = host_named ? named : chosen_for_plain(process);
    why = refuse_not_applying(chosen, host_named, app);
    if (!why)
      why = refuse_input(chosen, process);
    // Last, because it may read a drop file or a key file, standard input included; a line refused
    // by the rules leaves them untouched.
    if (!why)
      why = settle(chosen, host_named, g, app, process);
  }
  if (why) {
    result.status = refused;
    result.message_is_error = true;
    result.message = std::move(*why);
    return result;
  }
  result.settings = std::move(g.settings);
  return result;
}

}  // namespace entry
