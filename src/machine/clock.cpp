/*
 * Keeps the time as a day and a tick within it, and measures elapsed milliseconds between two
 * readings already rounded down to hundredths.
 */
#include "machine/clock.hpp"

#include "machine/timer.hpp"

namespace machine {

void Clock::set(std::uint32_t day, std::uint32_t tick) {
  day_ = day;
  // A tick past the day's end wraps without moving the day, unlike in advance().
  tick_ = tick % ticks_per_day;
}

void Clock::advance(std::uint64_t ticks) {
  const std::uint64_t total = total_ticks() + ticks;
  day_ = static_cast<std::uint32_t>(total / ticks_per_day);
  tick_ = static_cast<std::uint32_t>(total % ticks_per_day);
}

void Clock::mark_start() {
  start_ = now();
}

Clock::SecondsAndHundredths Clock::now() const {
  // Hundredths since midnight, rounded down as the time of day reports them.
  const std::int64_t hundredths_of_day =
      static_cast<std::int64_t>(tick_) * timer_full_count * 100 / timer_input_hz;
  return {static_cast<std::int64_t>(day_) * 86400 + hundredths_of_day / 100,
          hundredths_of_day % 100};
}

std::int32_t Clock::milliseconds() const {
  const SecondsAndHundredths t = now();
  // The hundredths' difference may be negative: from 10.99 s to 11.04 s is 1000 - 950 = 50.
  return static_cast<std::int32_t>((t.seconds - start_.seconds) * 1000 +
                                   (t.hundredths - start_.hundredths) * 10);
}

}  // namespace machine
