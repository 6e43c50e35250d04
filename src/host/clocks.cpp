/*
 * Moves the machine's clock each time the program reads it, either by real elapsed time or by one
 * tick once the program is seen to spin. Both clocks ask the spin detector about a reading before
 * they record it, and record the tick the program will see. The driver forwards to whichever clock
 * was chosen.
 */
#include "host/clocks.hpp"

#include <algorithm>
#include <ctime>
#include <thread>

#include "machine/timer.hpp"

namespace host {

namespace {
constexpr double tick_seconds = 65536.0 / machine::timer_input_hz;
}

void SpinDetector::read(std::uint64_t tick) {
  // Reading tick 7 twice brings the count to 2, so the third reading counts as spinning; a new
  // tick starts again at 1.
  reads_ = tick == tick_ ? reads_ + 1 : 1;
  tick_ = tick;
}

void VirtualClock::on_read(machine::Machine& m) {
  if (spin_.spinning(m.clock.total_ticks()))
    m.clock.advance();
  spin_.read(m.clock.total_ticks());
}

void RealClock::start(machine::Machine& m) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const double seconds_of_day = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  const auto day = static_cast<std::uint32_t>(now / 86400);
  m.clock.set(day, static_cast<std::uint32_t>(seconds_of_day / tick_seconds));
  started_ = Steady::now();
  start_ticks_ = m.clock.total_ticks();
}

std::uint64_t RealClock::ticks_now() const {
  const std::chrono::duration<double> elapsed = Steady::now() - started_;
  // Rounded down, so a tick counts only once it is complete.
  return start_ticks_ + static_cast<std::uint64_t>(elapsed.count() / tick_seconds);
}

void RealClock::on_read(machine::Machine& m) {
  std::uint64_t ticks = ticks_now();
  if (spin_.spinning(ticks)) {
    // The target is measured from the start and not from now, so rounding does not add up: with a
    // start at tick 1000 and a reading of 1004, it lies five ticks after `started_`.
    const auto next =
        started_ + std::chrono::duration_cast<Steady::duration>(
                       std::chrono::duration<double>((ticks + 1 - start_ticks_) * tick_seconds));
    if (sleep_) {
      sleep_(next);
    } else {
      std::this_thread::sleep_until(next);
    }
    // Waking slightly early must still move time on, or the spinning program would be given the
    // same tick again.
    ticks = std::max(ticks_now(), ticks + 1);
  }
  // After such an early wake the machine may be ahead of the real count; the unsigned difference
  // would then wrap to a huge advance.
  if (ticks > m.clock.total_ticks())
    m.clock.advance(ticks - m.clock.total_ticks());
  spin_.read(m.clock.total_ticks());
}

void ClockDriver::start(machine::Machine& m) {
  if (kind_ == ClockKind::real)
    real_.start(m);
}

void ClockDriver::on_read(machine::Machine& m) {
  if (kind_ == ClockKind::real) {
    real_.on_read(m);
  } else {
    virtual_.on_read(m);
  }
}

}  // namespace host
