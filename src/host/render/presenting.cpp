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
  const std::int64_t next_period = frame_of(elapsed) / blink_frames + 1;
  // The first whole millisecond whose frame lies in the next period.
  return std::chrono::milliseconds((next_period * blink_frames * 1000 + refresh_hz - 1) /
                                   refresh_hz);
}

Shown shown_now(const machine::Machine& m, bool blink_on) {
  if (m.mode == machine::VideoMode::vga)
    return {m.mode, 0, {}, m.vga.pixels_version(), m.vga.palette_version(), true};
  return {m.mode, m.text.version(), m.cursor, 0, 0, blink_on};
}

}  // namespace host::render
