#pragma once
// What every presenter of the machine's screen shares, whatever it draws on
// (a window, a terminal, a picture file): the VGA's blink timing, the DAC's
// colours as 8-bit ones, and what was last shown, to tell when to draw again.

#include <chrono>
#include <cstdint>

#include "host/render/screen_view.hpp"
#include "machine/machine.hpp"

namespace host::render {

// 8-bit red, green and blue.
struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// A DAC intensity (0 to 63) as the nearest 8-bit one, 63 giving 255.
constexpr std::uint8_t to_8bit(std::uint8_t intensity) {
  return static_cast<std::uint8_t>(((intensity & 0x3F) * 255 + 31) / 63);
}
constexpr Rgb8 to_8bit(machine::Rgb c) {
  return {to_8bit(c[0]), to_8bit(c[1]), to_8bit(c[2])};
}

// Blinking cells and the cursor follow the VGA's frame counter: 16 frames
// shown, 16 hidden, at 70 frames a second (about 2.2 Hz).
inline constexpr int refresh_hz = 70;
inline constexpr int blink_frames = 16;

// Whether blinking cells and the cursor show `elapsed` after the display started.
bool blink_shown(std::chrono::milliseconds elapsed);
// The first moment after `elapsed` at which they switch.
std::chrono::milliseconds next_blink_switch(std::chrono::milliseconds elapsed);

// What a presenter showed, by the view's versions: the same again means
// nothing to draw.
struct Shown {
  machine::VideoMode mode = machine::VideoMode::text;
  std::uint64_t text_version = 0;
  machine::Position cursor;
  std::uint64_t pixels_version = 0;
  std::uint64_t palette_version = 0;
  bool blink_on = true;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// What `view` shows in the blink phase `blink_on`: in the text mode its
// cells and cursor, in mode 19 its pixels and palette (no blink, no cursor there).
Shown shown_now(const ScreenView& view, bool blink_on);
inline Shown shown_now(const machine::Machine& m, bool blink_on) {
  return shown_now(ScreenView::of(m), blink_on);
}

}  // namespace host::render
