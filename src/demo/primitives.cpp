#include "demo/primitives.hpp"

namespace demo {

namespace {

namespace ports = console::ports;

// Timer channel 2, low byte then high byte, square wave, binary count.
constexpr std::uint16_t timer2_square_wave = 0xB6;
// Bit 0 gates timer channel 2, bit 1 connects its output to the speaker.
constexpr std::uint8_t speaker_on_bits = 0x03;

bool is_channel(std::int16_t channel) {
  return channel == red_channel || channel == green_channel || channel == blue_channel;
}

// The entry with `level` in `channel` and 0 in the other two, whatever they held.
void set_channel(console::Console& con, std::int16_t index, std::int16_t channel,
                 std::int16_t level) {
  set_dac_colour(con, index, channel == red_channel ? level : std::int16_t{0},
                 channel == green_channel ? level : std::int16_t{0},
                 channel == blue_channel ? level : std::int16_t{0});
}

}  // namespace

void set_dac_colour(console::Console& con, std::int16_t index, std::int16_t red, std::int16_t green,
                    std::int16_t blue) {
  // One entry a call: the adapter's advance to the next index is never relied on.
  con.port_write(ports::dac_write_index, static_cast<std::uint16_t>(index));
  con.port_write(ports::dac_data, static_cast<std::uint16_t>(red));
  con.port_write(ports::dac_data, static_cast<std::uint16_t>(green));
  con.port_write(ports::dac_data, static_cast<std::uint16_t>(blue));
}

// Ends one level short of full, at 62; the fade-out starts at 63.
void fade_in_channel(console::Console& con, std::int16_t index, std::int16_t channel) {
  if (!is_channel(channel))
    return;
  for (std::int16_t level = 0; level <= 62; ++level) {
    set_channel(con, index, channel, level);
    tone_delay(con, 0, 30);
  }
}

void fade_out_channel(console::Console& con, std::int16_t index, std::int16_t channel) {
  if (!is_channel(channel))
    return;
  for (std::int16_t level = 63; level >= 0; --level) {
    set_channel(con, index, channel, level);
    tone_delay(con, 0, 1);
  }
}

void tone_delay(console::Console& con, std::int16_t frequency_hz, std::int16_t duration_ms) {
  const bool tone = frequency_hz != 0;
  std::uint8_t speaker_as_found = 0;
  if (tone) {
    con.port_write(ports::timer_control, timer2_square_wave);
    // Below 19 Hz the count does not fit the timer's 16 bits; its low 16 bits
    // are what the timer gets, as for any other frequency.
    const auto divisor = static_cast<std::uint16_t>(
        static_cast<std::int32_t>(console::timer_input_hz) / frequency_hz);
    con.port_write(ports::timer2_data, divisor & 0xFF);
    con.port_write(ports::timer2_data, divisor >> 8);
    speaker_as_found = con.port_read(ports::speaker);
    con.port_write(ports::speaker, speaker_as_found | speaker_on_bits);
  }
  delay_ms(con, duration_ms);
  if (tone)
    con.port_write(ports::speaker, speaker_as_found);
}

void delay_ms(console::Console& con, std::int32_t duration_ms) {
  // The sum wraps as the 32-bit addition of the old build did, rather than overflowing.
  const auto target =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(con.millisecond_clock()) +
                                static_cast<std::uint32_t>(duration_ms));
  while (con.millisecond_clock() < target) {
  }
}

}  // namespace demo
