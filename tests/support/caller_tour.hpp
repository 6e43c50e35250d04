#pragma once
// A caller's tour through every page, held against a headless run with the
// same keys: at each of the headless run's key waits the caller's terminal
// is read until it shows that screen (ten seconds at most), cell by cell
// with its colours, then the key the headless run got there is typed. The
// terminal is libvterm for a caller in UTF-8 and the ANSI.SYS model for one
// in code page 437; the client is anything that pumps a connection and
// keeps what came (telnet, an SSH client on a pseudo-terminal).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/render/presenting.hpp"
#include "host/terminal/renderer.hpp"
#include "machine/cp437.hpp"
#include "machine/vga.hpp"
#include "support/ansi_sys_screen.hpp"
#include "support/headless_run.hpp"
#include "terminal/vterm_screen.hpp"

namespace caller_tour {

using support::Screen;

// Every menu choice in turn, each page through to the menu again, then 9.
inline constexpr std::string_view every_choice =
    "\r\r\r\r1\r\r\r\r\r\r2\r\r\r\r\r\r\r\r3\r\r\r\r\r\r4\r\r\r\r\r\r5\r\r\r\r\r\r"
    "6\r\r\r\r\r\r7\r\r\r\r\r\r8\r\r\r\r\r\r\r\r9\r\r";

inline std::string key_script(std::string_view keys) {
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

// The caller's end of a connection.
struct Client {
  // One wait of up to `ms` for the server; false once it has hung up.
  std::function<bool(int ms)> pump;
  // Everything the server sent so far.
  std::function<const std::string&()> screen;
  std::function<void(std::string_view keys)> send_keys;
};

// The headless run's screens at its key waits through `every_choice`.
inline std::vector<Screen> expected_screens() {
  const support::Run expected = support::run_headless(key_script(every_choice));
  EXPECT_EQ(expected.status, 0);
  std::vector<Screen> screens = expected.key_waits();
  EXPECT_EQ(screens.size(), every_choice.size());
  return screens;
}

// Reads until the terminal shows `screen` (ten seconds at most); empty when
// it does, else how it differs.
inline std::string wait_for_screen(const Client& client, const Take& take, const Compare& compare,
                                   const Screen& screen) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string difference = compare(screen);
  while (!difference.empty() && std::chrono::steady_clock::now() < until) {
    if (!client.pump(20))
      break;
    take(client.screen());
    difference = compare(screen);
  }
  return difference;
}

// The tour: at each key wait of `screens` (the first `count` of them, all
// by default) the screen, then its key. Returns how many key waits showed
// as they should.
inline std::size_t walk(const Client& client, const std::vector<Screen>& screens, const Take& take,
                        const Compare& compare, std::size_t count = SIZE_MAX) {
  count = std::min(count, screens.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string difference = wait_for_screen(client, take, compare, screens[i]);
    if (!difference.empty()) {
      ADD_FAILURE() << "key wait " << i + 1 << ": " << difference;
      return i;
    }
    client.send_keys(every_choice.substr(i, 1));
  }
  return count;
}

// Reads on to the end of the connection (five seconds at most).
inline void read_to_end(const Client& client, const Take& take) {
  for (int i = 0; i < 250 && client.pump(20); ++i) {
  }
  take(client.screen());
}

inline std::string at(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// A UTF-8 caller's terminal in truecolor against the headless screen.
inline Compare utf8_compare(vterm_screen::Vterm& terminal) {
  return [&terminal](const Screen& s) -> std::string {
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
        if (!same(bg, rgb(machine::Attribute::background(a))))
          return at(row, column) + ": background";
        // A blank shows only its background; a blinking glyph may be in
        // its hidden phase, its background's colour.
        const bool fg_ok =
            glyph == U' ' || same(fg, rgb(machine::Attribute::foreground(a))) ||
            (machine::Attribute::blink(a) && same(fg, rgb(machine::Attribute::background(a))));
        if (!fg_ok)
          return at(row, column) + ": foreground";
      }
    }
    if (terminal.cursor() != machine::Position{s.cursor[0], s.cursor[1]})
      return "the cursor";
    return {};
  };
}

inline Take utf8_take(vterm_screen::Vterm& terminal) {
  return [&terminal](const std::string& bytes) { terminal.take(bytes); };
}

// A code page 437 caller's terminal, fed whole escapes only: one cut off by
// a read waits for its rest.
inline Take cp437_take(support::AnsiSysScreen& terminal) {
  auto fed = std::make_shared<std::size_t>(0);
  return [&terminal, fed](const std::string& bytes) {
    std::size_t end = bytes.size();
    const std::size_t escape = bytes.rfind('\x1b');
    // A CSI is whole at its final byte, an OSC's terminator at its backslash.
    if (escape != std::string::npos && escape >= *fed) {
      std::size_t f = escape + 2;
      while (f < bytes.size() && bytes[escape + 1] == '[' &&
             !(bytes[f] >= 0x40 && bytes[f] <= 0x7E))
        ++f;
      if (escape + 1 >= bytes.size() || bytes[escape + 1] == ']' ||
          (bytes[escape + 1] == '[' && f >= bytes.size()))
        end = escape;
    }
    const std::size_t osc = bytes.rfind("\x1b]");
    if (osc != std::string::npos && osc >= *fed && bytes.find("\x1b\\", osc) == std::string::npos)
      end = std::min(end, osc);
    if (end > *fed)
      terminal.feed(std::string_view{bytes}.substr(*fed, end - *fed));
    *fed = end;
  };
}

inline Compare cp437_compare(support::AnsiSysScreen& terminal) {
  return [&terminal](const Screen& s) -> std::string {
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
}

}  // namespace caller_tour
