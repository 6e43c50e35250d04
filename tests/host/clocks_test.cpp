#include "host/clocks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace host {
namespace {

template <class Driver>
struct ClockHost : machine::Host {
  Driver driver;
  void clock_read(machine::Machine& m) override { driver.on_read(m); }
};

// A busy wait after another wait reads each tick twice before it spins: the
// reading that ended the last wait, then its own target. Time moves only on
// the reading after those.
TEST(VirtualClock, TheThirdReadingOfATickMovesToTheNext) {
  ClockHost<VirtualClock> host;
  machine::Machine m(host);
  m.clock.set(1, 40000);
  m.clock.mark_start();
  std::vector<std::int32_t> readings;
  for (int i = 0; i < 8; ++i)
    readings.push_back(m.read_clock_ms());
  for (std::size_t i = 0; i < readings.size(); i += 2) {
    EXPECT_EQ(readings[i], readings[i + 1]) << "reading " << i;
    if (i > 0) {
      const int step = readings[i] - readings[i - 1];
      EXPECT_TRUE(step == 50 || step == 60) << "a step of " << step;
    }
  }
  EXPECT_EQ(m.clock.total_ticks(), machine::Clock::ticks_per_day + 40000 + 3);
}

TEST(VirtualClock, TimeMovedByTheHostStartsAFreshTick) {
  ClockHost<VirtualClock> host;
  machine::Machine m(host);
  m.read_clock_ms();
  m.read_clock_ms();
  m.clock.advance(5);
  const std::uint64_t moved = m.clock.total_ticks();
  m.read_clock_ms();
  m.read_clock_ms();
  EXPECT_EQ(m.clock.total_ticks(), moved);
  m.read_clock_ms();
  EXPECT_EQ(m.clock.total_ticks(), moved + 1);
}

// No wall time is asserted: only that a spinning reader is made to wait for
// whole ticks, that no more than two readings of a tick are handed out, and
// that the second is handed out without a wait (a sleep there would be a
// tick lost at the start of every wait that follows another).
TEST(RealClock, ReadingsRiseByWholeTicks) {
  ClockHost<RealClock> host;
  machine::Machine m(host);
  host.driver.start(m);
  m.clock.mark_start();
  std::vector<std::int32_t> readings = {m.read_clock_ms()};
  int changes = 0;
  while (changes < 4) {
    readings.push_back(m.read_clock_ms());
    const std::size_t n = readings.size();
    if (readings[n - 1] != readings[n - 2])
      ++changes;
    ASSERT_LE(n, 1000u) << "the clock does not move";
  }
  int second_readings = 0;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    const int step = readings[i] - readings[i - 1];
    if (step == 0) {
      ++second_readings;
      if (i >= 2) {
        EXPECT_NE(readings[i - 2], readings[i]) << "three readings of one tick";
      }
      continue;
    }
    const double ticks = step * 1193180.0 / 65536 / 1000;
    EXPECT_GE(step, 50);
    EXPECT_NEAR(ticks, std::round(ticks), 0.2) << "a step of " << step << " ms";
  }
  EXPECT_GT(second_readings, 0);
}

// A host with a sleep of its own (a browser page's) is the one asked to wait,
// each time for the moment the next tick starts, and the reading after the
// wait is that tick.
std::vector<std::chrono::steady_clock::time_point> host_sleeps;
void record_and_sleep(std::chrono::steady_clock::time_point until) {
  host_sleeps.push_back(until);
  std::this_thread::sleep_until(until);
}

TEST(RealClock, AHostsOwnSleepWaitsForTheNextTick) {
  host_sleeps.clear();
  struct DriverHost : machine::Host {
    ClockDriver driver{ClockKind::real, record_and_sleep};
    void clock_read(machine::Machine& m) override { driver.on_read(m); }
  } host;
  machine::Machine m(host);
  host.driver.start(m);
  m.clock.mark_start();
  const std::int32_t first = m.read_clock_ms();
  std::int32_t last = first;
  for (int i = 0; i < 20 && host_sleeps.size() < 3; ++i) {
    const auto before = std::chrono::steady_clock::now();
    const std::size_t sleeps = host_sleeps.size();
    const std::int32_t reading = m.read_clock_ms();
    if (host_sleeps.size() > sleeps) {
      const auto ahead = host_sleeps.back() - before;
      EXPECT_GT(ahead, std::chrono::milliseconds{0});
      EXPECT_LE(ahead, std::chrono::milliseconds{56});
      EXPECT_GT(reading, last) << "a sleep that did not reach the next tick";
    }
    last = reading;
  }
  EXPECT_EQ(host_sleeps.size(), 3u);
  EXPECT_GE(last - first, 3 * 50);
}

}  // namespace
}  // namespace host
