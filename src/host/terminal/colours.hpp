#pragma once
// How the adapter's colours are written to a terminal: as 24-bit RGB, as the
// nearest entry of the 256-colour cube and grey ramp, or as one of the 16
// SGR colours.

#include <array>
#include <cstdint>
#include <string>

#include "host/render/presenting.hpp"
#include "machine/vga.hpp"

namespace host::terminal {

enum class ColourMode { truecolor, indexed_256, basic_16 };

// How cells become bytes: UTF-8 glyphs with colours in one of the three
// modes, or the screen's own code page 437 bytes with only the escapes
// ANSI.SYS knows (16 colours as SGR 30-37 and 40-47, bright as SGR 1,
// blink as SGR 5), as BBS terminals and ANSI art viewers read them.
enum class Encoding { utf8, cp437 };

struct OutputProfile {
  Encoding encoding = Encoding::utf8;
  ColourMode colours = ColourMode::indexed_256;
  // Code page 437: the terminal's sixteen colours can be set (OSC 4, as
  // SyncTERM takes it), so mode 19's palette entries 0 to 15 are shown as
  // themselves; without it each entry is the nearest of the sixteen.
  bool settable_palette = false;

  static constexpr OutputProfile utf8(ColourMode colours) { return {Encoding::utf8, colours}; }
  static constexpr OutputProfile cp437(bool settable_palette = false) {
    return {Encoding::cp437, ColourMode::basic_16, settable_palette};
  }
  friend bool operator==(const OutputProfile&, const OutputProfile&) = default;
};

// The environment variables the automatic choice reads; null means unset.
struct ColourEnvironment {
  const char* colorterm = nullptr;
  const char* term = nullptr;
  const char* sty = nullptr;   // set by GNU screen in its windows
  const char* tmux = nullptr;  // set by tmux in its panes
};

// What --colours auto picks from the environment: truecolor when COLORTERM
// says so, 16 colours on the Linux console, else 256. GNU screen (4.9 and
// earlier) passes COLORTERM through from the terminal it runs in but drops
// 24-bit colours, which leaves the whole page grey: under screen
// truecolor is not trusted.
ColourMode choose_colour_mode(const ColourEnvironment& env);
// The same, read from this process's environment.
ColourMode choose_colour_mode();

using render::Rgb8;

// A colour as a terminal in `mode` is told it: 0xRRGGBB in truecolor, the
// palette index in 256 colours, the text colour number 0 to 15 (adapter
// order) in 16 colours. Equal values are written the same.
using TermColour = std::uint32_t;

// The nearest of the 240 fixed entries 16 to 255 (the 6 x 6 x 6 cube and the
// 24 greys); entries 0 to 15 are left out, since each terminal sets them as
// it likes.
std::uint8_t nearest_256(Rgb8 rgb);
// The nearest of the sixteen text colours, as its number 0 to 15.
std::uint8_t nearest_16(Rgb8 rgb);
// The nearest of the eight dark text colours, the only backgrounds ANSI.SYS has.
std::uint8_t nearest_8(Rgb8 rgb);

TermColour to_term_colour(Rgb8 rgb, ColourMode mode);
// Text colour `n` (0 to 15), which the 16-colour mode writes as itself, so
// that brown stays brown where a terminal's palette has it.
TermColour text_term_colour(int n, ColourMode mode);

// Appends the SGR parameters for `colour` as foreground or background, with
// no leading separator: "38;2;170;85;0", "38;5;130", "33".
void append_sgr_colour(std::string& out, TermColour colour, bool background, ColourMode mode);

}  // namespace host::terminal
