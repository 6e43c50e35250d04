#include "host/audio/speaker_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "machine/timer.hpp"

namespace host::audio {

namespace {

constexpr int taps = 2 * SpeakerSynth::delay_samples;
// The band kept, as a fraction of the sample rate: 18.5 kHz at 44.1 kHz.
// With the Blackman window over 64 samples the step's spectrum is down by
// some 70 dB from about 0.45 on, so what folds back below half the rate is
// far below hearing.
constexpr double cutoff = 0.42;
// Steps of the tables between two samples; between them the residual is
// interpolated linearly.
constexpr int phases = 128;
constexpr int table_size = taps * phases + 1;

// The band-limited unit step less the plain unit step, from delay_samples
// before the edge to delay_samples after it.
struct Residual {
  std::array<float, table_size> values;

  Residual() {
    constexpr double d = SpeakerSynth::delay_samples;
    constexpr int substeps = 16;
    const auto impulse = [&](double x) {
      const double sinc = x == 0.0 ? 1.0
                                   : std::sin(2.0 * std::numbers::pi * cutoff * x) /
                                         (2.0 * std::numbers::pi * cutoff * x);
      const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / d) +
                            0.08 * std::cos(2.0 * std::numbers::pi * x / d);
      return 2.0 * cutoff * sinc * window;
    };
    std::array<double, table_size> step{};
    double sum = 0.0;
    const double h = 1.0 / (phases * substeps);
    for (int j = 1; j < table_size; ++j) {
      for (int s = 0; s < substeps; ++s) {
        const double x0 = -d + ((j - 1) * substeps + s) * h;
        sum += 0.5 * h * (impulse(x0) + impulse(x0 + h));
      }
      step[static_cast<std::size_t>(j)] = sum;
    }
    for (int j = 0; j < table_size; ++j) {
      const double x = -d + static_cast<double>(j) / phases;
      values[static_cast<std::size_t>(j)] =
          static_cast<float>(step[static_cast<std::size_t>(j)] / sum - (x >= 0.0 ? 1.0 : 0.0));
    }
  }

  // At `x` samples from the edge, -delay_samples <= x < delay_samples.
  float at(double x) const {
    const double position = (x + SpeakerSynth::delay_samples) * phases;
    const auto i = std::clamp(static_cast<int>(position), 0, table_size - 2);
    const auto f = static_cast<float>(position - i);
    const auto u = static_cast<std::size_t>(i);
    // Across the edge itself the plain step jumps; interpolate the smooth
    // band-limited step there instead of the residual.
    const float a = values[u], b = values[u + 1];
    if (i == SpeakerSynth::delay_samples * phases - 1)
      return a + f * (b + 1.0f - a) - (x >= 0.0 ? 1.0f : 0.0f);
    return a + f * (b - a);
  }
};

const Residual& residual() {
  static const Residual table;
  return table;
}

}  // namespace

SpeakerSynth::SpeakerSynth(int sample_rate_hz)
    : rate_(sample_rate_hz),
      gain_step_(
          static_cast<float>(1.0 / (std::chrono::duration<double>(fade).count() * sample_rate_hz))),
      plain_(taps, 0.0f),
      correction_(taps, 0.0f) {
  residual();
}

void SpeakerSynth::set_speaker(bool on, std::uint16_t divisor) {
  on_ = on;
  divisor_ = divisor;
}

void SpeakerSynth::beep(std::chrono::milliseconds length) {
  beep_left_ = std::max<std::int64_t>(beep_left_, length.count() * rate_ / 1000);
}

// Cycles of the square wave a sample, or 0 for none that can be heard.
double SpeakerSynth::increment() const {
  const std::uint16_t divisor = beep_left_ > 0 ? beep_divisor : divisor_;
  const double hz = static_cast<double>(machine::timer_input_hz) / (divisor == 0 ? 65536 : divisor);
  return hz < cutoff * rate_ ? hz / rate_ : 0.0;
}

float SpeakerSynth::next_sample() {
  const double inc = increment();
  const bool sounding = (on_ || beep_left_ > 0) && inc > 0.0;
  if (beep_left_ > 0)
    --beep_left_;

  const float before = gain_;
  gain_ = std::clamp(gain_ + (sounding ? gain_step_ : -gain_step_), 0.0f, 1.0f);
  // The fade's shape: smooth at both ends, so that it adds no click itself.
  const float shaped = gain_ * gain_ * (3.0f - 2.0f * gain_);

  silent_for_ = !sounding && gain_ == 0.0f ? std::min(silent_for_ + 1, taps) : 0;

  if (gain_ == 0.0f && before == 0.0f) {
    // Silent: the next tone starts at the beginning of a cycle, as the
    // timer's output starts high when its gate opens.
    phase_ = 0.0;
  } else if (inc > 0.0) {
    const double end = phase_ + inc;
    // Every edge this sample passes: high to low at half a cycle, low to
    // high at a whole one.
    for (double edge = phase_ < 0.5 ? 0.5 : 1.0; edge <= end; edge += 0.5) {
      const float height = edge == std::floor(edge) ? 2.0f * shaped : -2.0f * shaped;
      // How far the edge lies before this sample, 0 to 1.
      const double since = (end - edge) / inc;
      for (int k = 0; k < taps; ++k) {
        correction_[(at_ + static_cast<std::size_t>(k)) % taps] +=
            height * residual().at(k + since - delay_samples);
      }
    }
    phase_ = end - std::floor(end);
  }

  plain_[at_] = phase_ < 0.5 ? shaped : -shaped;
  const float out = plain_[(at_ + taps - delay_samples) % taps] + correction_[at_];
  correction_[at_] = 0.0f;
  at_ = (at_ + 1) % taps;
  return out * flat_level;
}

void SpeakerSynth::render(std::span<float> out) {
  for (float& sample : out)
    sample = next_sample();
}

}  // namespace host::audio
