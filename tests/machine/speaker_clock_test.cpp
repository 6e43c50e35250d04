/*
 * Drives the speaker and the palette through their I/O ports and steps the clock by hand. A
 * listener records the events the machine sends out, so the tests can check both the resulting
 * state and how many changes were reported. A timer count or a palette entry arrives in several
 * byte writes and takes effect with the last of them, so the order of the port writes matters. The
 * clock tests need no machine: they set a day and tick, mark the start and compare the elapsed
 * time after each advance.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "machine/machine.hpp"

namespace machine {
namespace {

// `get_if` gives null for other kinds of event, so those are ignored. The tests declare the log
// before the machine, which makes it outlive the machine it is registered with.
struct SpeakerLog : EventListener {
  std::vector<std::pair<bool, int>> changes;
  std::vector<std::pair<int, Rgb>> dac;
  void on_event(const Machine&, const Event& event) override {
    if (const auto* e = std::get_if<SpeakerChanged>(&event))
      changes.emplace_back(e->on, e->divisor);
    if (const auto* e = std::get_if<DacWritten>(&event))
      dac.emplace_back(e->index, e->rgb);
  }
};

// Timer channel 2 set to count 9943, 120 Hz, through its ports.
void count_120_hz(Machine& m) {
  // 0xB6 selects channel 2, low byte then high byte, square wave. The count is 0x26 * 256 + 0xD7 =
  // 9728 + 215 = 9943, and 1193180 / 9943 is about 120 Hz.
  m.port_write(0x43, 0xB6);
  m.port_write(0x42, 0xD7);
  m.port_write(0x42, 0x26);
}

TEST(Speaker, SoundsWhileGateAndDataBitsAreBothSet) {
  SpeakerLog log;
  Machine m;
  m.listen(log);
  count_120_hz(m);
  EXPECT_EQ(m.speaker.divisor(), 9943);
  EXPECT_TRUE(log.changes.empty());  // a new count while silent plays nothing
  // The old value is kept so that the writes below change just the low two bits and the last one
  // puts the port back.
  const std::uint8_t before = m.port_read(0x61);
  m.port_write(0x61, before | 0x01);
  EXPECT_FALSE(m.speaker.sounding());
  m.port_write(0x61, before | 0x03);
  EXPECT_TRUE(m.speaker.sounding());
  EXPECT_NEAR(m.speaker.frequency_hz(), 120.0, 0.01);
  EXPECT_EQ(m.port_read(0x61), before | 0x03);
  m.port_write(0x61, before);
  EXPECT_FALSE(m.speaker.sounding());
  // Two entries in all: the write that set the gate alone was not reported.
  EXPECT_EQ(log.changes, (std::vector<std::pair<bool, int>>{{true, 9943}, {false, 9943}}));
}

// Only both bits together sound: the gate alone runs the timer into nothing,
// the data bit alone holds the cone still.
TEST(Speaker, EitherBitOfPort61AloneIsSilent) {
  struct Case {
    const char* name;
    std::uint8_t bits;
    bool sounding;
  };
  const Case cases[] = {
      {"neither", 0x00, false},
      {"gate only", 0x01, false},
      {"data only", 0x02, false},
      {"both", 0x03, true},
  };
  for (const Case& c : cases) {
    SpeakerLog log;
    Machine m;
    m.listen(log);
    count_120_hz(m);
    // 0x30 sets two bits outside the tested pair, so the result has to depend on the low two
    // alone.
    m.port_write(0x61, static_cast<std::uint8_t>(0x30 | c.bits));
    EXPECT_EQ(m.speaker.sounding(), c.sounding) << c.name;
    EXPECT_EQ(log.changes.size(), c.sounding ? 1u : 0u) << c.name;
  }
}

TEST(Speaker, NewPitchWhileSoundingIsAChange) {
  SpeakerLog log;
  Machine m;
  m.listen(log);
  m.port_write(0x61, 0x03);
  m.port_write(0x43, 0xB6);
  m.port_write(0x42, 0x5E);
  EXPECT_EQ(log.changes.size(), 1u);  // half a count changes nothing yet
  // The high byte completes the count: 0x34 * 256 + 0x5E = 13312 + 94 = 13406.
  m.port_write(0x42, 0x34);
  EXPECT_EQ(log.changes.back(), (std::pair<bool, int>{true, 13406}));
}

TEST(Ports, PaletteEntryCompletedThroughThePortsIsReported) {
  SpeakerLog log;
  Machine m;
  m.listen(log);
  m.set_mode(VideoMode::vga);
  // Port 0x3C8 takes the entry's index, then 0x3C9 takes red, green and blue in turn. The event is
  // due at the third byte, not at each one.
  m.port_write(0x3C8, 1);
  m.port_write(0x3C9, 0);
  m.port_write(0x3C9, 5);
  EXPECT_TRUE(log.dac.empty());
  m.port_write(0x3C9, 0);
  ASSERT_EQ(log.dac.size(), 1u);
  EXPECT_EQ(log.dac[0], (std::pair<int, Rgb>{1, {0, 5, 0}}));
  EXPECT_EQ(m.port_read(0x3C9), 0xFF);
}

TEST(Clock, ReadsZeroUntilTheFirstTickThenMovesInHundredths) {
  Clock c;
  c.set(10, 12345);
  c.mark_start();
  EXPECT_EQ(c.milliseconds(), 0);
  std::set<int> steps;
  int previous = 0;
  for (int i = 0; i < 400; ++i) {
    c.advance();
    const int now = c.milliseconds();
    steps.insert(now - previous);
    previous = now;
  }
  // A tick lasts 65536 / 1193.180 = 54.925 ms, so readings kept to 10 ms move by 50 or 60 from one
  // tick to the next.
  EXPECT_EQ(steps, (std::set<int>{50, 60}));
  // 400 ticks are 21.97 s.
  EXPECT_NEAR(previous, 400 * 65536.0 / 1193.180, 10);
}

TEST(Clock, KeepsRisingAcrossMidnight) {
  Clock c;
  // Two ticks before midnight: the first advance reaches the day's last tick, the second gives day
  // 4, tick 0. Elapsed time must count the day as well, or it would fall here.
  c.set(3, Clock::ticks_per_day - 2);
  c.mark_start();
  c.advance();
  const int before = c.milliseconds();
  c.advance();
  EXPECT_EQ(c.day(), 4u);
  EXPECT_EQ(c.tick(), 0u);
  EXPECT_GT(c.milliseconds(), before);
  c.advance(18);
  // 1 + 1 + 18 = 20 ticks since the start, about 1098.5 ms.
  EXPECT_NEAR(c.milliseconds(), 20 * 54.925, 10);
}

}  // namespace
}  // namespace machine
