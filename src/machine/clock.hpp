#pragma once
// The time of day as DOS keeps it: a count of timer ticks since midnight, one
// tick every 65536 / 1193180 s (about 54.9 ms, 18.2 a second), and a day
// count. The millisecond clock the program reads is made from it as whole
// seconds and hundredths, so it moves in jumps of 50 or 60 ms and repeats
// between ticks.

#include <cstdint>

namespace machine {

class Clock {
 public:
  // The BIOS count at midnight wraps to 0 and the date moves on.
  static constexpr std::uint32_t ticks_per_day = 0x1800B0;

  // The time of day `tick` (below ticks_per_day) on day `day`.
  void set(std::uint32_t day, std::uint32_t tick);
  void advance(std::uint64_t ticks = 1);
  // The reading of the millisecond clock is measured from here.
  void mark_start();

  std::uint32_t day() const { return day_; }
  std::uint32_t tick() const { return tick_; }
  // Every tick since day 0, midnight: a value that only ever rises.
  std::uint64_t total_ticks() const {
    return static_cast<std::uint64_t>(day_) * ticks_per_day + tick_;
  }

  // Milliseconds since the start mark: (S - S0) x 1000 + (H - H0) x 10 for
  // the date and time as whole seconds S and hundredths H.
  std::int32_t milliseconds() const;

 private:
  struct SecondsAndHundredths {
    std::int64_t seconds;
    std::int64_t hundredths;
  };
  SecondsAndHundredths now() const;

  std::uint32_t day_ = 0;
  std::uint32_t tick_ = 0;
  SecondsAndHundredths start_{0, 0};
};

}  // namespace machine
