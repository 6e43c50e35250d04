// The speaker's samples: pitch, level, silence, fades, band limit, delay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "host/audio/speaker_mailbox.hpp"
#include "host/audio/speaker_synth.hpp"

namespace host::audio {
namespace {

constexpr int rate = 44100;
constexpr std::uint16_t divisor_120_hz = 9943;

std::vector<float> render(SpeakerSynth& s, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * s.sample_rate_hz()));
  s.render(out);
  return out;
}

// Upward zero crossings in samples [first, last).
int rising_crossings(const std::vector<float>& v, std::size_t first, std::size_t last) {
  int n = 0;
  for (std::size_t i = std::max<std::size_t>(first, 1); i < last; ++i)
    n += v[i - 1] < 0.0f && v[i] >= 0.0f;
  return n;
}

float peak(const std::vector<float>& v, std::size_t first = 0, std::size_t last = SIZE_MAX) {
  float m = 0.0f;
  for (std::size_t i = first; i < std::min(last, v.size()); ++i)
    m = std::max(m, std::fabs(v[i]));
  return m;
}

float largest_step(const std::vector<float>& v, std::size_t first, std::size_t last) {
  float m = 0.0f;
  for (std::size_t i = std::max<std::size_t>(first, 1); i < std::min(last, v.size()); ++i)
    m = std::max(m, std::fabs(v[i] - v[i - 1]));
  return m;
}

std::size_t ms(double milliseconds, int sample_rate = rate) {
  return static_cast<std::size_t>(milliseconds * sample_rate / 1000.0);
}

TEST(SpeakerSynth, Divisor9943Plays120CyclesASecond) {
  for (const int sample_rate : {44100, 48000}) {
    SpeakerSynth s(sample_rate);
    s.set_speaker(true, divisor_120_hz);
    const auto v = render(s, 1.5);
    // One second, from well after the start.
    const std::size_t first = ms(250, sample_rate);
    EXPECT_NEAR(rising_crossings(v, first, first + ms(1000, sample_rate)), 120, 1) << sample_rate;
  }
}

TEST(SpeakerSynth, NoSampleBeyondTheAmplitudeAtAnyPitch) {
  // 120 Hz; the demo's lowest, 89 Hz; the bell's 896 Hz; and high tones
  // whose few harmonics ring the most.
  for (const std::uint16_t divisor : {9943, 13406, 1331, 398, 120, 76}) {
    SpeakerSynth s(rate);
    s.set_speaker(true, divisor);
    const auto v = render(s, 1.0);
    EXPECT_LE(peak(v), SpeakerSynth::amplitude) << divisor;
    EXPECT_GE(peak(v), 0.75f * SpeakerSynth::amplitude) << divisor;
  }
}

TEST(SpeakerSynth, SilentUntilSwitchedOnAndAfterSwitchedOff) {
  SpeakerSynth s(rate);
  EXPECT_EQ(peak(render(s, 0.5)), 0.0f);
  s.set_speaker(false, divisor_120_hz);
  EXPECT_EQ(peak(render(s, 0.5)), 0.0f);
  s.set_speaker(true, divisor_120_hz);
  EXPECT_GT(peak(render(s, 0.5)), 0.5f * SpeakerSynth::amplitude);
  s.set_speaker(false, divisor_120_hz);
  const auto after = render(s, 0.5);
  // Past the fade and the synthesizer's delay, nothing at all.
  EXPECT_EQ(peak(after, ms(10)), 0.0f);
}

// 18.2 Hz: a flat part lasts 27 ms, long enough to switch on and off within it.
TEST(SpeakerSynth, SwitchingOnAndOffFadesInsteadOfClicking) {
  SpeakerSynth s(rate);
  s.set_speaker(true, 0);
  auto v = render(s, 0.012);
  s.set_speaker(false, 0);
  const auto off = render(s, 0.012);
  v.insert(v.end(), off.begin(), off.end());
  // A plain switch would jump by the whole flat level in one sample.
  EXPECT_LE(largest_step(v, 0, v.size()), 0.02f * SpeakerSynth::flat_level);
  EXPECT_NEAR(peak(v), SpeakerSynth::flat_level, 0.001f);
  EXPECT_EQ(v.back(), 0.0f);
}

TEST(SpeakerSynth, StepsAtSwitchOnAreNoLargerThanTheToneItsOwnEdges) {
  // Switched on at whatever point, mid-tone, the largest step is one of the
  // tone's own band-limited edges, smaller than the plain square's.
  SpeakerSynth s(rate);
  s.set_speaker(true, 1331);
  const auto steady = render(s, 0.2);
  const float edge = largest_step(steady, ms(100), steady.size());
  EXPECT_LT(edge, 2.0f * SpeakerSynth::flat_level * 0.9f);
  s.set_speaker(false, 1331);
  render(s, 0.0013);  // part way into the fade-out
  s.set_speaker(true, 1331);
  const auto again = render(s, 0.05);
  EXPECT_LE(largest_step(again, 0, again.size()), edge * 1.001f);
}

// A power-of-two DFT, enough for a test.
void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j)
      std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / len);
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1.0;
      for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
        const auto u = a[i + k], t = wk * a[i + k + len / 2];
        a[i + k] = u + t;
        a[i + k + len / 2] = u - t;
      }
    }
  }
}

TEST(SpeakerSynth, NoHarmonicFoldsBackBelowHalfTheRate) {
  // 2998 Hz: its 15th harmonic, 44.97 kHz, would fold to 870 Hz, and others
  // all over the band, at some -20 dB from a plain square.
  SpeakerSynth s(rate);
  const std::uint16_t divisor = 398;
  const double f0 = 1193180.0 / divisor;
  s.set_speaker(true, divisor);
  render(s, 0.1);
  const std::size_t n = 32768;
  std::vector<float> v(n);
  s.render(v);
  std::vector<std::complex<double>> a(n);
  // The Blackman-Harris window leaks little beside each harmonic.
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
    a[i] = v[i] * (0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
                   0.01168 * std::cos(3 * x));
  }
  fft(a);
  double harmonic = 0.0, elsewhere = 0.0, top = 0.0;
  for (std::size_t k = 1; k < n / 2; ++k) {
    const double hz = static_cast<double>(k) * rate / n, power = std::norm(a[k]);
    // Within 6 bins of an odd harmonic counts as the harmonic.
    const double nearest_odd = (2.0 * std::round((hz / f0 - 1.0) / 2.0) + 1.0) * f0;
    (std::fabs(hz - nearest_odd) < 6.0 * rate / n ? harmonic : elsewhere) += power;
    if (hz > 0.47 * rate)
      top += power;
  }
  EXPECT_LT(elsewhere / harmonic, 1e-7);  // -70 dB
  EXPECT_LT(top / harmonic, 1e-7);
}

TEST(SpeakerSynth, AChangeIsHeardWithinThirtyMilliseconds) {
  SpeakerSynth s(rate);
  render(s, 0.1);
  s.set_speaker(true, divisor_120_hz);
  const auto on = render(s, 0.03);
  EXPECT_GE(peak(on), 0.9f * SpeakerSynth::flat_level);
  render(s, 0.2);
  // An octave up: the next 30 ms hold the new pitch's cycles.
  s.set_speaker(true, divisor_120_hz / 2);
  const auto higher = render(s, 0.5);
  EXPECT_NEAR(rising_crossings(higher, ms(30), ms(30) + ms(250)), 60, 1);
  s.set_speaker(false, divisor_120_hz / 2);
  const auto off = render(s, 0.1);
  EXPECT_EQ(peak(off, ms(30)), 0.0f);
}

TEST(SpeakerSynth, TheDemosFallingToneIsOneBuzz) {
  // As the demo plays it: 32 tones of one tick each, 120 Hz down to 89 Hz,
  // the speaker off and on again between them in no time at all.
  SpeakerSynth s(rate);
  std::vector<float> v;
  const double tick = 65536.0 / 1193180.0;
  for (int step = 0; step < 32; ++step) {
    s.set_speaker(true, static_cast<std::uint16_t>(1193180 / (120 - step)));
    const auto part = render(s, tick);
    v.insert(v.end(), part.begin(), part.end());
    s.set_speaker(false, 0);
  }
  // Never a gap: every 10 ms after the first fade-in sounds at full level.
  for (std::size_t at = ms(10); at + ms(10) <= v.size(); at += ms(10))
    ASSERT_GE(peak(v, at, at + ms(10)), 0.95f * SpeakerSynth::flat_level) << at;
  // Ending at 89 Hz: the last four tones (89 to 92 Hz) over 0.22 s.
  const std::size_t last = v.size() - ms(4 * tick * 1000);
  EXPECT_NEAR(rising_crossings(v, last, v.size()), 4 * tick * 90.5, 1.5);
}

TEST(SpeakerSynth, BellIsAShortBeepAtAbout900Hz) {
  SpeakerSynth s(rate);
  s.beep(bell_length);
  const auto v = render(s, 0.5);
  const double seconds = std::chrono::duration<double>(bell_length).count();
  EXPECT_NEAR(rising_crossings(v, 0, ms(seconds * 1000)), 896 * seconds, 2);
  EXPECT_EQ(peak(v, ms(seconds * 1000 + 10)), 0.0f);
}

TEST(SpeakerSynth, SilentOnlyOnceNothingMoreCanBeHeard) {
  // In blocks, as a sound device takes them: a bell over a sounding
  // speaker, then the speaker off.
  SpeakerSynth s(rate);
  EXPECT_TRUE(s.silent());
  s.set_speaker(true, divisor_120_hz);
  s.beep(bell_length);
  std::vector<float> block(256);
  s.render(block);
  EXPECT_FALSE(s.silent());
  s.set_speaker(false, divisor_120_hz);
  std::vector<float> v;
  while (!s.silent() && v.size() < ms(1000)) {
    s.render(block);
    v.insert(v.end(), block.begin(), block.end());
  }
  // Not before the bell has sounded and faded out, and soon after.
  const std::size_t bell_end = ms(static_cast<double>(bell_length.count()));
  EXPECT_GT(v.size(), bell_end);
  EXPECT_LT(v.size(), bell_end + ms(10));
  EXPECT_GT(peak(v, v.size() - ms(10)), 0.0f);
  // And from then on nothing.
  const auto after = render(s, 0.1);
  EXPECT_EQ(peak(after), 0.0f);
  EXPECT_TRUE(s.silent());
}

TEST(SpeakerMailbox, ASwitchOnBetweenTwoBlocksIsPlayedThoughOffAgain) {
  SpeakerMailbox box;
  EXPECT_FALSE(box.take().on);
  box.speaker_changed(true, divisor_120_hz);
  auto block = box.take();
  EXPECT_TRUE(block.on);
  EXPECT_EQ(block.divisor, divisor_120_hz);
  // Off and on again between two blocks, then off as a block starts.
  box.speaker_changed(false, divisor_120_hz);
  box.speaker_changed(true, 10026);
  box.speaker_changed(false, 10026);
  block = box.take();
  EXPECT_TRUE(block.on);
  EXPECT_EQ(block.divisor, 10026);
  EXPECT_FALSE(box.take().on);
  // Bells and beeps are counted, each once.
  box.bell();
  box.full_queue_beep();
  box.full_queue_beep();
  block = box.take();
  EXPECT_EQ(block.bells, 1);
  EXPECT_EQ(block.full_queue_beeps, 2);
  block = box.take();
  EXPECT_EQ(block.bells, 0);
  EXPECT_EQ(block.full_queue_beeps, 0);
}

TEST(SpeakerMailbox, SwitchingOffToCloseKeepsTheLastTonesPitch) {
  // The fade-out at the end is at the pitch that sounded, not at 18.2 Hz.
  SpeakerMailbox box;
  box.speaker_changed(true, beep_divisor);
  box.take();
  box.switch_off();
  EXPECT_FALSE(box.sounding());
  auto block = box.take();
  EXPECT_TRUE(block.on);
  EXPECT_EQ(block.divisor, beep_divisor);
  block = box.take();
  EXPECT_FALSE(block.on);
  EXPECT_EQ(block.divisor, beep_divisor);
}

TEST(SpeakerMailbox, TheCallbackTellsWhetherAnythingCanStillBeHeard) {
  SpeakerMailbox box;
  EXPECT_FALSE(box.audible());
  box.played(true);
  EXPECT_TRUE(box.audible());
  box.played(false);
  EXPECT_FALSE(box.audible());
}

TEST(SpeakerMailbox, AnOffIsPlayedOnlyOnceItHasLastedAWholeBlock) {
  SpeakerMailbox box;
  box.speaker_changed(true, divisor_120_hz);
  EXPECT_TRUE(box.take().on);
  EXPECT_TRUE(box.take().on);
  // Off between two tones, and a block taken in the gap: the tone goes on.
  box.speaker_changed(false, divisor_120_hz);
  auto block = box.take();
  EXPECT_TRUE(block.on);
  EXPECT_EQ(block.divisor, divisor_120_hz);
  box.speaker_changed(true, 10026);
  block = box.take();
  EXPECT_TRUE(block.on);
  EXPECT_EQ(block.divisor, 10026);
  // An off that lasts through two blocks is played from the second.
  box.speaker_changed(false, 10026);
  EXPECT_TRUE(box.take().on);
  EXPECT_FALSE(box.take().on);
  EXPECT_FALSE(box.take().on);
}

}  // namespace
}  // namespace host::audio
