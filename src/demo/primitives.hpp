#pragma once
// The cave demo's palette, tone and delay routines. They drive the adapter's
// palette and the PC speaker straight through their ports and pace everything
// by busy waiting on the millisecond clock; the palette and the speaker hold
// all the state.

#include <cstdint>

#include "console/console.hpp"

namespace demo {

// Colour channels of a palette entry, as the fades take them.
inline constexpr std::int16_t red_channel = 1;
inline constexpr std::int16_t green_channel = 2;
inline constexpr std::int16_t blue_channel = 3;

// Writes one palette entry: the index, then red, green and blue (0 to 63; only
// their low byte reaches the port).
void set_dac_colour(console::Console& con, std::int16_t index, std::int16_t red, std::int16_t green,
                    std::int16_t blue);

// Brings one channel of an entry up from 0 to 62, the other two held at 0, a
// 30 ms wait after each of the 63 steps. Any channel but 1, 2 or 3 does nothing.
void fade_in_channel(console::Console& con, std::int16_t index, std::int16_t channel);
// Takes one channel of an entry down from 63 to 0, the other two held at 0, a
// 1 ms wait after each of the 64 steps. Any channel but 1, 2 or 3 does nothing.
void fade_out_channel(console::Console& con, std::int16_t index, std::int16_t channel);

// Waits `duration_ms`, sounding `frequency_hz` on the speaker meanwhile unless
// it is 0. The speaker port is left as it was found; timer channel 2 keeps the
// divisor.
void tone_delay(console::Console& con, std::int16_t frequency_hz, std::int16_t duration_ms);

// Busy waits until the millisecond clock reaches its reading at the call plus
// `duration_ms`. A duration of 0 or less returns at the first comparison.
void delay_ms(console::Console& con, std::int32_t duration_ms);

}  // namespace demo
