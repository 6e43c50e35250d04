// What a caller's terminal shows over bmdinfo --telnet, read back by a
// terminal, against the screens of a headless run with the same keys: at
// every key wait, through every menu choice and the demo, cell by cell
// with its colours, in UTF-8 (libvterm) and in code page 437 (an ANSI.SYS
// terminal).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/render/presenting.hpp"
#include "host/terminal/renderer.hpp"
#include "machine/cp437.hpp"
#include "machine/vga.hpp"
#include "support/ansi_sys_screen.hpp"
#include "support/headless_run.hpp"
#include "support/server_process.hpp"
#include "telnet_client.hpp"
#include "terminal/vterm_screen.hpp"

namespace {

using caller_test::ClientBehaviour;
using caller_test::TelnetClient;
using machine::Attribute;
using support::Screen;

// Every menu choice in turn, each page through to the menu again, then 9.
constexpr std::string_view every_choice =
    "\r\r\r\r1\r\r\r\r\r\r2\r\r\r\r\r\r\r\r3\r\r\r\r\r\r4\r\r\r\r\r\r5\r\r\r\r\r\r"
    "6\r\r\r\r\r\r7\r\r\r\r\r\r8\r\r\r\r\r\r\r\r9\r\r";

std::string key_script(std::string_view keys) {
  std::string out;
  for (const char c : keys)
    out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

// What the terminal shows against a headless screen: empty when the same,
// else where it first differs.
using Compare = std::function<std::string(const Screen&)>;
// Takes the caller's bytes so far.
using Take = std::function<void(const std::string&)>;

// Runs bmdinfo --telnet on a socketpair with `args`, and at each of the
// headless run's key waits reads until the terminal shows that screen (ten
// seconds at most), then types the key the headless run got there.
void walk(ClientBehaviour behaviour, std::vector<const char*> args, const Take& take,
          const Compare& compare) {
  const support::Run expected = support::run_headless(key_script(every_choice));
  ASSERT_EQ(expected.status, 0);
  const std::vector<Screen> screens = expected.key_waits();
  ASSERT_EQ(screens.size(), every_choice.size());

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
    TelnetClient client(fds[1], std::move(behaviour));
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::string difference = compare(screens[i]);
      while (!difference.empty() && std::chrono::steady_clock::now() < until) {
        if (!client.pump(20))
          break;
        take(client.screen());
        difference = compare(screens[i]);
      }
      if (!difference.empty()) {
        ADD_FAILURE() << "key wait " << i + 1 << ": " << difference;
        break;
      }
      client.send_keys(every_choice.substr(i, 1));
    }
    for (int i = 0; i < 250 && client.pump(20); ++i) {
    }
    take(client.screen());
  }
  ::close(fds[1]);
  EXPECT_EQ(support::reap(pid, std::chrono::seconds(10)), 0);
}

std::string at(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

TEST(TelnetScreens, AUtf8CallerSeesTheHeadlessScreenAtEveryKeyWait) {
  vterm_screen::Vterm terminal(25, 80);
  const auto compare = [&terminal](const Screen& s) -> std::string {
    if (s.mode != "text")
      return "not the text mode";
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const VTermScreenCell c = terminal.cell(row, column);
        const std::uint8_t code = s.character(row, column);
        const char32_t glyph = machine::glyph_of(code);
        const char32_t shown = c.chars[0] == 0 ? U' ' : c.chars[0];
        if (shown != glyph)
          return at(row, column) + ": glyph " + std::to_string(shown);
        const std::uint8_t a = s.attribute(row, column);
        const auto rgb = [](int n) {
          return host::render::to_8bit(machine::text_colours[static_cast<std::size_t>(n)]);
        };
        // In truecolor every colour is written as itself, never the terminal's own.
        const auto same = [](VTermColor colour, host::render::Rgb8 want) {
          return VTERM_COLOR_IS_RGB(&colour) && colour.rgb.red == want.r &&
                 colour.rgb.green == want.g && colour.rgb.blue == want.b;
        };
        const VTermColor bg = c.bg, fg = c.fg;
        if (!same(bg, rgb(Attribute::background(a))))
          return at(row, column) + ": background";
        // A blank shows only its background; a blinking glyph may be in
        // its hidden phase, its background's colour.
        const bool fg_ok = glyph == U' ' || same(fg, rgb(Attribute::foreground(a))) ||
                           (Attribute::blink(a) && same(fg, rgb(Attribute::background(a))));
        if (!fg_ok)
          return at(row, column) + ": foreground";
      }
    }
    if (terminal.cursor() != machine::Position{s.cursor[0], s.cursor[1]})
      return "the cursor";
    return {};
  };
  walk(
      {.types = {"xterm-256color"}}, {"--colours", "truecolor"},
      [&terminal](const std::string& bytes) { terminal.take(bytes); }, compare);
}

// The code page 437 caller's terminal, read back frame by frame, against
// the headless screens.
void walk_cp437(ClientBehaviour behaviour, support::AnsiSysScreen& terminal) {
  std::size_t fed = 0;
  // Whole escapes only: one cut off by a read waits for its rest.
  const auto take = [&](const std::string& bytes) {
    std::size_t end = bytes.size();
    const std::size_t escape = bytes.rfind('\x1b');
    // A CSI is whole at its final byte, an OSC's terminator at its backslash.
    if (escape != std::string::npos && escape >= fed) {
      std::size_t f = escape + 2;
      while (f < bytes.size() && bytes[escape + 1] == '[' &&
             !(bytes[f] >= 0x40 && bytes[f] <= 0x7E))
        ++f;
      if (escape + 1 >= bytes.size() || bytes[escape + 1] == ']' ||
          (bytes[escape + 1] == '[' && f >= bytes.size()))
        end = escape;
    }
    const std::size_t osc = bytes.rfind("\x1b]");
    if (osc != std::string::npos && osc >= fed && bytes.find("\x1b\\", osc) == std::string::npos)
      end = std::min(end, osc);
    if (end > fed)
      terminal.feed(std::string_view{bytes}.substr(fed, end - fed));
    fed = end;
  };
  const auto compare = [&terminal](const Screen& s) -> std::string {
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        // The last cell of the page is never written, so as not to scroll.
        if (row == 25 && column == 80)
          continue;
        const std::uint8_t code = s.character(row, column);
        const std::uint8_t byte = host::terminal::cp437_byte(code);
        if (terminal.character(row, column) != byte)
          return at(row, column) + ": byte " + std::to_string(terminal.character(row, column));
        const std::uint8_t mask = byte == ' ' || code == 0xFF ? 0x70 : 0xFF;
        if ((terminal.attribute(row, column) & mask) != (s.attribute(row, column) & mask))
          return at(row, column) + ": attribute";
      }
    }
    return {};
  };
  walk(std::move(behaviour), {}, take, compare);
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
