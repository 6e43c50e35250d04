#pragma once
// The I/O ports the program touches; every other port reads 0xFF and ignores
// writes.

#include <cstdint>

namespace machine::ports {

// The VGA's palette: the entry the next three data writes set, then red,
// green and blue.
inline constexpr std::uint16_t dac_write_index = 0x3C8;
inline constexpr std::uint16_t dac_data = 0x3C9;
// The timer's control byte, then timer channel 2's count.
inline constexpr std::uint16_t timer_control = 0x43;
inline constexpr std::uint16_t timer2_data = 0x42;
// Timer channel 2's gate and the speaker's data bit.
inline constexpr std::uint16_t speaker = 0x61;

}  // namespace machine::ports
