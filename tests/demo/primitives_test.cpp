#include "demo/primitives.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/clocks.hpp"

namespace demo {
namespace {

using machine::Rgb;

struct DacWrite {
  int index;
  Rgb rgb;
  std::int32_t t;
};

struct SpeakerChange {
  bool on;
  int divisor;
  friend bool operator==(const SpeakerChange&, const SpeakerChange&) = default;
};

// What the speaker port and timer held when the program read the clock.
struct AtReading {
  std::int32_t t;
  std::uint8_t port_61;
  int divisor;
};

// Records the clock reads and the palette and speaker events, with the
// virtual clock of a headless run.
struct RecordingHost : machine::Host, machine::EventListener {
  bool clock_runs = true;
  host::VirtualClock clock;
  std::vector<DacWrite> dac;
  std::vector<SpeakerChange> speaker;
  std::vector<AtReading> readings;

  void clock_read(machine::Machine& m) override {
    if (clock_runs)
      clock.on_read(m);
    readings.push_back({m.clock.milliseconds(), m.speaker.read_port_61(), m.speaker.divisor()});
  }
  void on_event(const machine::Machine& m, const machine::Event& event) override {
    if (const auto* e = std::get_if<machine::DacWritten>(&event))
      dac.push_back({e->index, e->rgb, m.clock.milliseconds()});
    if (const auto* e = std::get_if<machine::SpeakerChanged>(&event))
      speaker.push_back({e->on, e->divisor});
  }
};

class PrimitivesTest : public ::testing::Test {
 protected:
  PrimitivesTest() { m.listen(host); }

  RecordingHost host;
  machine::Machine m{host};
  console::Console con{m};

  void SetUp() override { con.set_video_mode(19); }
  std::int32_t now() const { return m.clock.milliseconds(); }
  // The entry a whole colour written to the data port now lands in: where
  // the palette's ports were left.
  int entry_written_next() {
    for (int i = 0; i < 3; ++i)
      con.port_write(0x3C9, 0x11);
    return host.dac.back().index;
  }
};

TEST_F(PrimitivesTest, SetDacColourWritesOneEntryInFourPortWrites) {
  // Half a colour written before: the index write starts the entry afresh.
  con.port_write(0x3C8, 200);
  con.port_write(0x3C9, 9);
  set_dac_colour(con, 7, 1, 2, 0x143);
  ASSERT_EQ(host.dac.size(), 1u);
  EXPECT_EQ(host.dac[0].index, 7);
  EXPECT_EQ(host.dac[0].rgb, (Rgb{1, 2, 3}));  // the low six bits of the low byte
  EXPECT_EQ(m.vga.palette()[8], machine::default_palette()[8]);
  // Three data writes after the index, no more.
  EXPECT_EQ(entry_written_next(), 8);
}

struct FadeCase {
  bool in;
  std::int16_t index, channel;
  int first_level, last_level;
};

void PrintTo(const FadeCase& c, std::ostream* os) {
  *os << (c.in ? "in" : "out") << " entry " << c.index << " channel " << c.channel;
}

class Fade : public PrimitivesTest, public ::testing::WithParamInterface<FadeCase> {};

// One level a step, the other channels 0 whatever they held, and each step a
// whole tick of the clock however short its nominal wait.
TEST_P(Fade, StepsOneLevelATickOnOneChannel) {
  const FadeCase c = GetParam();
  set_dac_colour(con, c.index, 50, 50, 50);
  host.dac.clear();
  (c.in ? fade_in_channel : fade_out_channel)(con, c.index, c.channel);

  const int step = c.first_level < c.last_level ? 1 : -1;
  std::vector<Rgb> expected;
  for (int level = c.first_level; level != c.last_level + step; level += step) {
    Rgb rgb{};
    rgb[static_cast<std::size_t>(c.channel - 1)] = static_cast<std::uint8_t>(level);
    expected.push_back(rgb);
  }
  std::vector<Rgb> written;
  for (const DacWrite& w : host.dac) {
    EXPECT_EQ(w.index, c.index);
    written.push_back(w.rgb);
  }
  EXPECT_EQ(written, expected);

  std::vector<std::int32_t> ends;
  for (std::size_t i = 1; i < host.dac.size(); ++i)
    ends.push_back(host.dac[i].t);
  ends.push_back(now());
  std::int32_t previous = host.dac.front().t;
  for (const std::int32_t t : ends) {
    EXPECT_TRUE(t - previous == 50 || t - previous == 60) << "a step of " << t - previous;
    previous = t;
  }
}

INSTANTIATE_TEST_SUITE_P(Primitives, Fade,
                         ::testing::Values(FadeCase{true, 1, 2, 0, 62}, FadeCase{true, 2, 1, 0, 62},
                                           FadeCase{false, 1, 2, 63, 0},
                                           FadeCase{false, 0, 3, 63, 0}),
                         [](const ::testing::TestParamInfo<FadeCase>& p) {
                           return std::string(p.param.in ? "In" : "Out") + "Entry" +
                                  std::to_string(p.param.index) + "Channel" +
                                  std::to_string(p.param.channel);
                         });

TEST_F(PrimitivesTest, FadeOnAChannelOtherThanOneToThreeDoesNothing) {
  con.port_write(0x3C8, 5);
  for (const std::int16_t channel : {0, 4, -1}) {
    fade_in_channel(con, 1, channel);
    fade_out_channel(con, 1, channel);
  }
  EXPECT_TRUE(host.dac.empty());
  EXPECT_TRUE(host.readings.empty());
  // Not a port write in between: the palette's ports are where they were.
  EXPECT_EQ(entry_written_next(), 5);
}

struct ToneCase {
  std::int16_t frequency_hz;
  int divisor;
};

TEST_F(PrimitivesTest, ToneSoundsForTheWaitAndLeavesTheSpeakerPortAsFound) {
  const ToneCase cases[] = {{120, 9943}, {89, 13406}};
  for (const ToneCase& c : cases) {
    // Bits 0 and 1 clear, every other bit set; and the timer half way through
    // a count, so only a fresh control byte makes the next byte the low one.
    con.port_write(0x61, 0xFC);
    con.port_write(0x42, 0x99);
    host.speaker.clear();
    host.readings.clear();

    tone_delay(con, c.frequency_hz, 1);
    EXPECT_EQ(host.speaker, (std::vector<SpeakerChange>{{true, c.divisor}, {false, c.divisor}}))
        << c.frequency_hz << " Hz";
    ASSERT_FALSE(host.readings.empty());
    for (const AtReading& r : host.readings) {
      EXPECT_EQ(r.port_61, 0xFF);
      EXPECT_EQ(r.divisor, c.divisor);
    }
    EXPECT_EQ(con.port_read(0x61), 0xFC);
    EXPECT_EQ(m.speaker.divisor(), c.divisor);
  }
}

TEST_F(PrimitivesTest, ToneOfZeroHertzOnlyWaits) {
  con.port_write(0x61, 0x30);
  con.port_write(0x3C8, 5);
  tone_delay(con, 0, 100);
  EXPECT_TRUE(host.speaker.empty());
  EXPECT_TRUE(host.dac.empty());
  EXPECT_EQ(entry_written_next(), 5);
  EXPECT_EQ(con.port_read(0x61), 0x30);
  EXPECT_EQ(m.speaker.divisor(), 0);
  EXPECT_GE(now(), 100);
  EXPECT_LT(now(), 160);
}

struct DelayCase {
  std::int32_t duration_ms;
  std::uint32_t start_tick;
};

// The wait ends at the first reading at or past its target, midnight or not.
TEST(DelayMs, EndsAtTheFirstReadingAtOrPastTheTarget) {
  const DelayCase cases[] = {
      {100, 5000}, {2000, 5000}, {75, 5000}, {200, machine::Clock::ticks_per_day - 2}};
  for (const DelayCase& c : cases) {
    RecordingHost host;
    machine::Machine m(host);
    m.clock.set(7, c.start_tick);
    console::Console con(m);
    delay_ms(con, c.duration_ms);
    ASSERT_GE(host.readings.size(), 2u);
    const std::int32_t target = host.readings.front().t + c.duration_ms;
    EXPECT_GE(host.readings.back().t, target) << c.duration_ms;
    for (std::size_t i = 1; i + 1 < host.readings.size(); ++i)
      EXPECT_LT(host.readings[i].t, target) << c.duration_ms << ", reading " << i;
  }
}

TEST(DelayMs, ZeroOrLessReturnsAtTheFirstComparison) {
  for (const std::int32_t duration : {0, -5, INT32_MIN}) {
    RecordingHost host;
    host.clock_runs = false;
    machine::Machine m(host);
    console::Console con(m);
    delay_ms(con, duration);
    EXPECT_EQ(host.readings.size(), 2u) << duration;
  }
}

}  // namespace
}  // namespace demo
