/*
 * Builds the divisor from two byte writes, keeping the old one until the second: 0xA9 then 0x04
 * gives 0x04A9, 1193.
 */
#include "machine/speaker.hpp"

namespace machine {

void Speaker::write_timer_control(std::uint8_t value) {
  const TimerControl control{value};
  if (control.channel() == 2)
    low_byte_next_ = true;
}

void Speaker::write_timer2(std::uint8_t value) {
  if (low_byte_next_) {
    low_byte_ = value;
    low_byte_next_ = false;
    return;
  }
  divisor_ = static_cast<std::uint16_t>(low_byte_ | (value << 8));
  low_byte_next_ = true;
}

}  // namespace machine
