#pragma once
// Timer channel 2 and the speaker gate at port 0x61, as the program drives
// them: the speaker plays a square wave at 1193180 / divisor Hz while bits 0
// (gate) and 1 (speaker data) of port 0x61 are both set.

#include <cstdint>

#include "machine/timer.hpp"

namespace machine {

// The timer's control byte at port 0x43, as named bit fields.
struct TimerControl {
  std::uint8_t raw;
  constexpr int channel() const { return raw >> 6; }
  // 3: low byte, then high byte.
  constexpr int access() const { return (raw >> 4) & 0x03; }
  constexpr int mode() const { return (raw >> 1) & 0x07; }
  constexpr bool bcd() const { return raw & 0x01; }
};

// Port 0x61 as the speaker sees it.
struct SpeakerPort {
  std::uint8_t raw;
  constexpr bool timer2_gate() const { return raw & 0x01; }
  constexpr bool speaker_data() const { return raw & 0x02; }
  constexpr bool sounding() const { return timer2_gate() && speaker_data(); }
};

class Speaker {
 public:
  // Port 0x43. Only channel 2 matters here; a control byte for it with access
  // 3 makes the next two writes to port 0x42 the divisor's low and high byte.
  void write_timer_control(std::uint8_t value);
  // Port 0x42: the divisor's low byte, then its high byte.
  void write_timer2(std::uint8_t value);
  // Port 0x61.
  void write_port_61(std::uint8_t value) { port_61_ = {value}; }
  std::uint8_t read_port_61() const { return port_61_.raw; }

  bool sounding() const { return port_61_.sounding(); }
  // The count in timer channel 2; 0 counts as 65536.
  std::uint16_t divisor() const { return divisor_; }
  double frequency_hz() const {
    return static_cast<double>(timer_input_hz) /
           (divisor_ == 0 ? static_cast<double>(timer_full_count) : divisor_);
  }

 private:
  // Refresh and timer-output status bits as an AT usually shows them; the
  // speaker is off.
  SpeakerPort port_61_{0x30};
  std::uint16_t divisor_ = 0;
  bool low_byte_next_ = true;
  std::uint8_t low_byte_ = 0;
};

}  // namespace machine
