/*
 * Turns the time since the display started into the blink phase and its next switch, and reduces a
 * view to what decides whether to draw again.
 */
#include "host/render/presenting.hpp"

namespace host::render {

namespace {

constexpr std::int64_t frame_of(std::chrono::milliseconds t) {
  return t.count() * refresh_hz / 1000;
}

}  // namespace

bool blink_shown(std::chrono::milliseconds elapsed) {
  return (frame_of(elapsed) / blink_frames) % 2 == 0;
}

std::chrono::milliseconds next_blink_switch(std::chrono::milliseconds elapsed) {
  // From 0 ms the next period starts at frame 16, and (16000 + 69) / 70 gives 229 ms; 228 ms is
  // still frame 15.
  const std::int64_t next_period = frame_of(elapsed) / blink_frames + 1;
  // The first whole millisecond whose frame lies in the next period.
  return std::chrono::milliseconds((next_period * blink_frames * 1000 + refresh_hz - 1) /
                                   refresh_hz);
}

Shown shown_now(const ScreenView& view, bool blink_on) {
  // The blink phase is fixed here, so that its switches alone never make mode 19 differ from what
  // was shown.
  if (view.mode == machine::VideoMode::vga)
    return {view.mode, 0, {}, view.pixels_version, view.palette_version, true};
  return {view.mode, view.text_version, view.cursor, 0, 0, blink_on};
}

}  // namespace host::render
