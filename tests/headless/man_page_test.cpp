// The manual page against the program: the options --help lists, the key
// names the key script takes, the events a trace holds, the examples shipped.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/key_script.hpp"
#include "support/command_output.hpp"
#include "support/headless_run.hpp"

namespace {

// The manual page's roff with its escapes turned into the characters they
// show, a section at a time.
std::string section(const std::string& name) {
  std::ifstream in(MAN_PAGE_PATH);
  std::string roff(std::istreambuf_iterator<char>(in), {});
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      text += roff[i];
    } else if (roff[i + 1] == '-' || roff[i + 1] == 'e') {
      text += roff[i + 1] == '-' ? '-' : '\\';
      ++i;
    } else if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
      i += 2;  // a font change
    } else if (roff[i + 1] == '(' && i + 3 < roff.size()) {
      text += roff.compare(i + 2, 2, "aq") == 0 ? '\'' : ' ';
      i += 3;
    } else {
      text += roff[i];
    }
  }
  const std::string heading = "\n.SH " + name + "\n";
  const std::size_t begin = text.find(heading);
  if (begin == std::string::npos)
    return {};
  const std::size_t end = text.find("\n.SH ", begin + heading.size());
  return text.substr(begin + heading.size(), end - begin - heading.size());
}

bool name_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// Every --long and -x option named in `text`.
std::set<std::string> option_names(const std::string& text) {
  std::set<std::string> names;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && name_character(text[i - 1])))
      continue;
    std::size_t end = i + 1;
    if (text[end] == '-') {
      ++end;
      if (end == text.size() || !std::isalpha(static_cast<unsigned char>(text[end])))
        continue;
      while (end < text.size() && name_character(text[end]))
        ++end;
    } else if (std::isalpha(static_cast<unsigned char>(text[end])) &&
               (end + 1 == text.size() || !name_character(text[end + 1]))) {
      ++end;
    } else {
      continue;
    }
    names.insert(text.substr(i, end - i));
    i = end;
  }
  return names;
}

std::string help_text() {
  return support::command_output(std::string(BMDINFO_PATH) + " --help").out;
}

TEST(ManPage, NamesTheOptionsHelpListsAndNoOthers) {
  const std::set<std::string> help = option_names(help_text());
  ASSERT_TRUE(help.count("--help")) << "no options read from --help";
  const std::set<std::string> man = option_names(section("OPTIONS"));
  for (const std::string& name : help)
    EXPECT_TRUE(man.count(name)) << name << " is in --help but not in the manual page";
  for (const std::string& name : man)
    EXPECT_TRUE(help.count(name)) << name << " is in the manual page but not in --help";
  // The synopsis names only options the page describes.
  for (const std::string& name : option_names(section("SYNOPSIS")))
    EXPECT_TRUE(man.count(name)) << name << " is in the synopsis but not among the options";
}

TEST(ManPage, EveryKeyNameItGivesIsOneTheKeyScriptTakes) {
  const std::string keys = section("KEY SCRIPT");
  int names = 0;
  for (std::size_t open = keys.find('{'); open != std::string::npos;
       open = keys.find('{', open + 1)) {
    const std::string name = keys.substr(open, keys.find('}', open) - open + 1);
    if (name == "{name}")
      continue;  // the page's placeholder
    ++names;
    try {
      const auto parsed = host::parse_key_script(name);
      EXPECT_TRUE(parsed.size() == 2 ||
                  (parsed.size() == 1 && parsed[0].kind == host::ScriptKey::Kind::break_key))
          << name;
    } catch (const host::KeyScriptError& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
  }
  EXPECT_GT(names, 0);
}

TEST(ManPage, DescribesEveryEventATraceHolds) {
  // The demo (palette, speaker, frames, mode switches), a quit with the
  // console as standard output (the bell), a redirected one (stdout).
  const support::Run runs[] = {
      support::run_headless("\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r"),
      support::run_headless("\\r\\r\\r\\r9\\r\\r", {.console_stdout = true}),
      support::run_headless("\\r\\r\\r\\r9\\r\\r"),
  };
  std::set<std::string> events;
  for (const support::Run& run : runs)
    for (const auto& event : run.events)
      events.insert(event.at("event").get<std::string>());
  ASSERT_TRUE(events.count("frame") && events.count("bell") && events.count("stdout"));
  // Each event is a term of the TRACE section: a .TP line, then ".B name".
  std::set<std::string> terms;
  std::istringstream trace(section("TRACE"));
  bool term_next = false;
  for (std::string line; std::getline(trace, line);) {
    if (term_next && line.rfind(".B ", 0) == 0)
      terms.insert(line.substr(3));
    term_next = line.rfind(".TP", 0) == 0;
  }
  for (const std::string& event : events)
    EXPECT_TRUE(terms.count(event)) << event << " is not described";
}

// The sysop's recipes name every example the package ships (by its path in
// the examples folder) and only options the program has.
TEST(ManPage, TheRecipesNameEveryExampleAndOnlyTheProgramsOptions) {
  const std::string recipes = section("SERVING CALLERS");
  ASSERT_FALSE(recipes.empty());
  int examples = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CONTRIB_DIR)) {
    if (!entry.is_regular_file())
      continue;
    ++examples;
    const std::string path = std::filesystem::relative(entry.path(), CONTRIB_DIR).generic_string();
    // Named as itself, not as the tail of a path where it goes (/etc/caddy/Caddyfile).
    bool named_as_example = false;
    for (std::size_t at = recipes.find(path); at != std::string::npos && !named_as_example;
         at = recipes.find(path, at + 1))
      named_as_example = at == 0 || recipes[at - 1] != '/';
    EXPECT_TRUE(named_as_example) << path << " is in no recipe";
  }
  EXPECT_GT(examples, 0);
  // The program's options: on a line, after the program's name, or set in
  // bold; other commands' (systemctl --now) are theirs.
  const std::set<std::string> help = option_names(help_text());
  std::istringstream lines(recipes);
  int named = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t program = line.find("bmdinfo ");
    const std::string options = line.rfind(".B", 0) == 0       ? line
                                : program != std::string::npos ? line.substr(program)
                                                               : std::string();
    for (const std::string& name : option_names(options)) {
      ++named;
      EXPECT_TRUE(help.count(name)) << name << " is in a recipe but not in --help";
    }
  }
  EXPECT_GT(named, 0);
}

}  // namespace
