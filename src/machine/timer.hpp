#pragma once

#include <cstdint>

namespace machine {

// The programmable interval timer's input clock, as the PC's software counts
// it (the crystal gives 1193181.67 Hz; DOS programs use this round figure).
inline constexpr std::uint32_t timer_input_hz = 1193180;

// A channel's whole count: a divisor of 0 counts as this, and the clock ticks
// once every whole count of channel 0.
inline constexpr std::uint32_t timer_full_count = 65536;

}  // namespace machine
